// fit.js: the fit panel. It writes the TOML configuration that alphasim-fit reads, runs the fit
// in a worker through the same library entry point as alphasim-fit, and shows the table, the
// correlations, the fit over the measured channels with its residuals, and the files.
/* global state, $, WasmWorker, SpectrumPlot, plot, download, alphasimAssets, runInputFiles, deckRecords,
   detectorRecords, schemaKey, encoder, decoder, unquote */
'use strict';

// The detector-file values a fit may change (the response values need no new transport).
const fitDetectorValues = ['detFwhm', 'lambda1', 'lambda2', 'lambda3', 'totalFraction', 'slowFraction', 'slowestFraction',
    'detDeadLayer', 'detRadius', 'detThick'];

/// The deck's real values a fit may name: "M14.2" (record M14, field 2), "M21[2].1" (layer 2).
function fittableDeckValues() {
    const values = [];
    if (!state.deck) return values;
    for (const record of state.deck.records) {
        const schema = deckRecords[schemaKey(record.label, record.tokens.length)];
        if (!schema || schema.element || !schema.fields) continue;
        const layer = /^M21 \(layer (\d+) material\)$/.exec(record.label);
        if (/^M21 /.test(record.label) && !layer) continue;
        if (/^[EL]/.test(record.label)) continue;
        schema.fields.forEach((field, i) => {
            if (field.kind !== 'real' || record.kinds[i] !== 'real') return;
            const name = layer ? `M21[${layer[1]}].${i + 1}` : `${record.label}.${i + 1}`;
            const title = (layer ? `layer ${layer[1]} ` : '') + field.name + (field.unit ? ` (${field.unit})` : '');
            values.push({ name, title, record: 'M21', layer: layer ? Number(layer[1]) : 0, field: i + 1,
                token: record.tokens[i] });
            if (!layer) values[values.length - 1].record = record.label;
        });
    }
    return values;
}

const fit = {
    rows: [{ value: 'detFwhm', min: '5', max: '40', start: '' }],
    worker: null,
};

function fitValueOptions() {
    const options = fitDetectorValues.map((name) => ({ name, title: `detector ${name}` }));
    return options.concat(fittableDeckValues().map((v) => ({ name: v.name, title: `${v.name} ${v.title}` })));
}

function tomlString(text) {
    return JSON.stringify(text);
}

/// The configuration as alphasim-fit reads it.
function fitConfiguration() {
    const number = (id, fallback) => {
        const v = $(id).value.trim();
        return v === '' ? fallback : v;
    };
    const lines = [
        '# Written by the alphasim page; alphasim-fit reads the same file.',
        `deck = ${tomlString('deck')}`,
        `measured = ${tomlString(state.measured ? state.measured.name : 'measured')}`,
        `window_keV = [${number('fit-low', '0')}, ${number('fit-high', '10000')}]`,
        `decays = ${number('fit-decays', '100000')}`,
        `seed = ${number('fit-seed', '1')}`,
        'threads = 1',
        `scale = ${tomlString($('fit-scale').value)}`,
        `mc_seeds = ${number('fit-mc-seeds', '3')}`,
        `max_evaluations = ${number('fit-max-evaluations', '300')}`,
        'output = "fit-output"',
    ];
    if ($('range-tables').checked) lines.push('range_tables = true');
    const deckValues = new Map(fittableDeckValues().map((v) => [v.name, v]));
    for (const row of fit.rows) {
        lines.push('', '[[parameter]]');
        if (fitDetectorValues.includes(row.value)) {
            lines.push(`detector = ${tomlString(row.value)}`);
        } else {
            const v = deckValues.get(row.value);
            const match = /^(M\d+)(?:\[(\d+)\])?\.(\d+)$/.exec(row.value) || [];
            lines.push(`record = ${tomlString(v ? v.record : match[1] || row.value)}`);
            if (v ? v.layer : match[2]) lines.push(`layer = ${v ? v.layer : match[2]}`);
            lines.push(`field = ${v ? v.field : match[3]}`);
        }
        lines.push(`min = ${row.min || 0}`, `max = ${row.max || 0}`);
        if (row.start.trim()) lines.push(`start = ${row.start}`);
    }
    return lines.join('\n') + '\n';
}

function renderFitForm() {
    const box = $('fit-form');
    if (!box) return;
    const kept = {};
    for (const input of box.querySelectorAll('input, select')) if (input.id) kept[input.id] = input.value;
    box.textContent = '';
    const settings = document.createElement('div');
    settings.className = 'toolbar';
    const measured = state.measured ? state.measured.name : '(drop a measured spectrum above)';
    settings.innerHTML =
        `<span>Measured: <b id="fit-measured"></b></span>` +
        '<label>window from <input id="fit-low" size="7"> to <input id="fit-high" size="7"> keV</label>' +
        '<label>decays per evaluation <input id="fit-decays" size="8"></label>' +
        '<label>seed <input id="fit-seed" size="5"></label>' +
        '<label>Monte Carlo refits <input id="fit-mc-seeds" size="3"></label>' +
        '<label>evaluations at most <input id="fit-max-evaluations" size="4"></label>' +
        '<label>scale <select id="fit-scale"><option value="free">free</option><option value="activity">activity (live time)</option></select></label>';
    box.append(settings);
    settings.querySelector('#fit-measured').textContent = measured;
    const defaults = { 'fit-low': '4900', 'fit-high': '5600', 'fit-decays': '100000', 'fit-seed': '1', 'fit-mc-seeds': '3',
        'fit-max-evaluations': '300', 'fit-scale': 'free' };
    for (const [id, value] of Object.entries(defaults)) settings.querySelector(`#${id}`).value = kept[id] !== undefined ? kept[id] : value;

    const table = document.createElement('table');
    table.className = 'fit';
    table.innerHTML = '<tr><th>value to fit</th><th>min</th><th>max</th><th>start (optional)</th><th></th></tr>';
    const options = fitValueOptions();
    fit.rows.forEach((row, i) => {
        const tr = document.createElement('tr');
        const select = document.createElement('select');
        select.className = 'fit-value';
        for (const option of options) {
            const o = document.createElement('option');
            o.value = option.name;
            o.textContent = option.title;
            select.append(o);
        }
        select.value = row.value;
        select.addEventListener('change', () => { row.value = select.value; showConfiguration(); });
        const cell = (key) => {
            const input = document.createElement('input');
            input.className = `fit-${key}`;
            input.value = row[key];
            input.addEventListener('input', () => { row[key] = input.value; showConfiguration(); });
            const td = document.createElement('td');
            td.append(input);
            return td;
        };
        const remove = document.createElement('button');
        remove.textContent = 'remove';
        remove.addEventListener('click', () => { fit.rows.splice(i, 1); renderFitForm(); });
        const first = document.createElement('td');
        first.append(select);
        const last = document.createElement('td');
        last.append(remove);
        tr.append(first, cell('min'), cell('max'), cell('start'), last);
        table.append(tr);
    });
    box.append(table);
    const add = document.createElement('button');
    add.textContent = 'Add a value to fit';
    add.addEventListener('click', () => {
        fit.rows.push({ value: 'detDeadLayer', min: '0.01', max: '1', start: '' });
        renderFitForm();
    });
    box.append(add);
    for (const input of settings.querySelectorAll('input, select')) input.addEventListener('input', showConfiguration);
    showConfiguration();
}

function showConfiguration() {
    $('fit-config').textContent = fitConfiguration();
}

function setFitRunning(running) {
    $('fit-run').disabled = running;
    $('fit-cancel').disabled = !running;
}

async function runFit() {
    if (fit.worker) return null;
    $('fit-error').textContent = '';
    $('fit-table').textContent = '';
    $('fit-correlations').textContent = '';
    $('fit-downloads').textContent = '';
    if (!state.measured) {
        $('fit-error').textContent = 'Drop a measured spectrum first: the fit compares the simulation with it.';
        return null;
    }
    const configuration = fitConfiguration();
    showConfiguration();
    const maxEvaluations = Number($('fit-max-evaluations').value) || 300;
    let evaluations = 0;
    $('fit-progress').value = 0;
    $('fit-status').textContent = 'starting';
    setFitRunning(true);
    document.body.dataset.fitState = 'running';
    const worker = new WasmWorker((line) => {
        // One line per evaluation; the refits with other seeds come after the main fit.
        evaluations += 1;
        $('fit-progress').value = Math.min(1, evaluations / maxEvaluations);
        $('fit-status').textContent = line;
    });
    fit.worker = worker;
    try {
        const files = {};
        for (const [path, bytes] of Object.entries(runInputFiles())) files[path.replace(/^\/run\//, '/fit/')] = bytes;
        files['/fit/deck'] = encoder.encode(state.deck.text());
        files[`/fit/${state.measured.name}`] = state.measured.bytes;
        for (const [side, bytes] of Object.entries(state.measured.sideFiles || {})) files[`/fit/${side}`] = bytes;
        files['/fit/fit.toml'] = encoder.encode(configuration);
        await worker.write(files, '/fit');
        const answer = await worker.call('fitFromFile', '/fit/fit.toml');
        const r = answer.result;
        if (r.error !== undefined) throw new Error(r.error);
        showFit(r);
        const out = await worker.readFolder(r.folder);
        fit.files = { 'fit.toml': encoder.encode(configuration), ...out.result };
        renderFitDownloads();
        $('fit-progress').value = 1;
        $('fit-status').textContent = `done: ${evaluations} evaluations`;
        document.body.dataset.fitState = 'done';
        return r;
    } catch (failure) {
        if (fit.cancelled) {
            $('fit-status').textContent = 'cancelled';
            document.body.dataset.fitState = 'cancelled';
        } else {
            $('fit-error').textContent = failure.message;
            $('fit-status').textContent = 'stopped';
            document.body.dataset.fitState = 'error';
        }
        return null;
    } finally {
        worker.terminate();
        fit.worker = null;
        fit.cancelled = false;
        setFitRunning(false);
    }
}

function showFit(r) {
    $('fit-table').textContent = r.table;
    // Correlations of the fitted values, from the curvature of the deviance.
    const names = r.parameters.map((p) => p.name);
    if (r.correlations.length > 1) {
        const table = document.createElement('table');
        table.className = 'fit';
        table.id = 'fit-correlation-table';
        const head = document.createElement('tr');
        head.innerHTML = '<th>correlation</th>' + names.map((n) => `<th></th>`).join('');
        head.querySelectorAll('th').forEach((th, i) => { if (i > 0) th.textContent = names[i - 1]; });
        table.append(head);
        r.correlations.forEach((row, i) => {
            const tr = document.createElement('tr');
            const th = document.createElement('th');
            th.textContent = names[i];
            tr.append(th);
            for (const value of row) {
                const td = document.createElement('td');
                td.textContent = Number.isFinite(value) ? value.toFixed(3) : '-';
                tr.append(td);
            }
            table.append(tr);
        });
        $('fit-correlations').append(table);
    }
    const edges = Float64Array.from([...r.low, r.high[r.high.length - 1]]);
    // Deviance residuals: sign(n - mu) sqrt(2 (mu - n + n ln(n / mu))).
    const residuals = r.counts.map((n, i) => {
        const mu = Math.max(r.expected[i], 1e-6);
        const d = 2 * (mu - n + (n > 0 ? n * Math.log(n / mu) : 0));
        return Math.sign(n - mu) * Math.sqrt(Math.max(d, 0));
    });
    plot.fit.setSeries([
        { name: 'measured', color: '#d2561e', edges, values: r.counts },
        { name: 'fit', color: '#2c6fbb', edges, values: r.expected },
    ]);
    plot.residuals.setSeries([{ name: 'deviance residual', color: '#555', edges, values: Float64Array.from(residuals) }]);
}

function renderFitDownloads() {
    const box = $('fit-downloads');
    box.textContent = '';
    for (const name of Object.keys(fit.files).sort()) {
        const button = document.createElement('button');
        button.textContent = name;
        button.dataset.file = name;
        button.addEventListener('click', () => download(name, fit.files[name]));
        box.append(button);
    }
}

function setUpFit() {
    $('fit-run').addEventListener('click', () => runFit());
    $('fit-cancel').addEventListener('click', () => {
        if (!fit.worker) return;
        fit.cancelled = true;
        fit.worker.terminate();
    });
    renderFitForm();
}
