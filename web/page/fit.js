// fit.js: the fit panel. It writes the TOML configuration that alphasim-fit reads, runs the fit
// in a worker through the same library entry point as alphasim-fit, and shows the table, the
// correlations, the fit over the measured channels with its residuals, and the files.
/* global state, $, WasmWorker, SpectrumPlot, plot, download, alphasimAssets, runInputFiles, deckRecords,
   detectorRecords, schemaKey, encoder, decoder, unquote, readFileInput */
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
    // [[nuclide]] tables: empty, the deck's own nuclide is fitted. role: free, tracer (a known
    // activity in the sample) or tied (a fixed ratio to another nuclide's activity).
    nuclides: [],
    // background = "measured": the background spectrum chosen, {name, bytes, sideFiles}.
    background: null,
    worker: null,
};

// The measured file's energies corrected by a fitted offset (keV) or gain (a factor near 1).
const fitEnergyValues = [
    { name: 'energy:offset', title: 'energy offset (keV added to the file\'s energies)', min: '-10', max: '10' },
    { name: 'energy:gain', title: 'energy gain (factor of the file\'s energies)', min: '0.99', max: '1.01' },
];

function fitValueOptions() {
    const options = fitDetectorValues.map((name) => ({ name, title: `detector ${name}` }));
    return options.concat(fittableDeckValues().map((v) => ({ name: v.name, title: `${v.name} ${v.title}` })), fitEnergyValues);
}

function tomlString(text) {
    return JSON.stringify(text);
}

/// The nuclide names of the library the page carries, for the nuclide rows' suggestions.
function libraryNuclideNames() {
    const xml = alphasimAssets.data['nuclides.xml'] || '';
    return [...new Set([...xml.matchAll(/<name>\s*([^<]+?)\s*<\/name>/g)].map((m) => m[1]))];
}

/// The configuration as alphasim-fit reads it. Keys left at alphasim-fit's defaults are not
/// written, so the file says what was chosen.
function fitConfiguration() {
    const value = (id) => $(id).value.trim();
    const number = (id, fallback) => value(id) === '' ? fallback : value(id);
    const decays = value('fit-decays');
    const lines = [
        '# Written by the alphasim page; alphasim-fit reads the same file.',
        `deck = ${tomlString('deck')}`,
        `measured = ${tomlString(state.measured ? state.measured.name : 'measured')}`,
        `window_keV = [${number('fit-low', '0')}, ${number('fit-high', '10000')}]`,
        `decays = ${decays === '' || decays === 'auto' ? '"auto"' : decays}`,
    ];
    if (value('fit-max-decays') !== '') lines.push(`max_decays = ${value('fit-max-decays')}`);
    lines.push(
        `seed = ${number('fit-seed', '1')}`,
        'threads = 1',
        `scale = ${tomlString($('fit-scale').value)}`,
        `mc_seeds = ${number('fit-mc-seeds', '3')}`,
        `max_evaluations = ${number('fit-max-evaluations', '300')}`,
        'output = "fit-output"',
    );
    if (value('fit-deposit-bin') !== '') lines.push(`deposit_bin_keV = ${value('fit-deposit-bin')}`);
    const calibration = $('fit-calibration').value;
    if (calibration === 'auto') {
        lines.push('calibration = "auto"');
    } else if (calibration === 'given') {
        const terms = ['fit-c0', 'fit-c1', 'fit-c2'].map(value);
        while (terms.length > 2 && terms[terms.length - 1] === '') terms.pop();
        lines.push(`calibration = [${terms.map((t) => t || '0').join(', ')}]`);
    }
    const background = $('fit-background').value;
    if (background === 'flat') lines.push('background = "flat"');
    if (background === 'measured') lines.push('background = "measured"');
    if (background === 'measured-flat') lines.push('background = ["measured", "flat"]');
    if (background.startsWith('measured')) {
        lines.push(`background_file = ${tomlString(fit.background ? fit.background.name : 'background')}`);
    }
    if ($('range-tables').checked) lines.push('range_tables = true');
    // What a lab reports: only the keys given are written.
    if (value('fit-sample-name') !== '') lines.push(`sample = ${tomlString(value('fit-sample-name'))}`);
    for (const [id, key] of [['fit-reference-date', 'reference_date'], ['fit-count-start', 'count_start']]) {
        if (value(id) !== '') lines.push(`${key} = ${tomlString(value(id))}`);
    }
    for (const [id, key] of [['fit-coverage-factor', 'coverage_factor'], ['fit-alpha', 'alpha'], ['fit-beta', 'beta'],
        ['fit-efficiency-sigma', 'efficiency_rel_sigma']]) {
        if (value(id) !== '') lines.push(`${key} = ${value(id)}`);
    }
    for (const n of fit.nuclides) {
        lines.push('', '[[nuclide]]', `name = ${tomlString(n.name.trim())}`);
        if (n.role === 'tracer') {
            lines.push(`activity_Bq = ${n.activity.trim() || 0}`);
            if ((n.activitySigma || '').trim()) lines.push(`activity_sigma_Bq = ${n.activitySigma.trim()}`);
            if ((n.date || '').trim()) lines.push(`reference_date = ${tomlString(n.date.trim())}`);
        }
        if (n.role === 'tied') lines.push(`ratio_to = ${tomlString(n.ratioTo.trim())}`, `ratio = ${n.ratio.trim() || 0}`);
        if (n.role === 'free' && (n.recoveryFrom || '').trim()) lines.push(`recovery_from = ${tomlString(n.recoveryFrom.trim())}`);
    }
    const deckValues = new Map(fittableDeckValues().map((v) => [v.name, v]));
    for (const row of fit.rows) {
        lines.push('', '[[parameter]]');
        if (row.value.startsWith('energy:')) {
            lines.push(`energy = ${tomlString(row.value.slice('energy:'.length))}`);
        } else if (fitDetectorValues.includes(row.value)) {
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
        '<label title="&quot;auto&quot;: ten times the measured counts in the window, up to the cap">decays per evaluation ' +
        '<input id="fit-decays" size="8"></label>' +
        '<label>at most <input id="fit-max-decays" size="9" placeholder="(default)"></label>' +
        '<label>seed <input id="fit-seed" size="5"></label>' +
        '<label>Monte Carlo refits <input id="fit-mc-seeds" size="3"></label>' +
        '<label>evaluations at most <input id="fit-max-evaluations" size="4"></label>' +
        '<label>scale <select id="fit-scale"><option value="free">free</option><option value="activity">activity (live time)</option></select></label>';
    const model = document.createElement('div');
    model.className = 'toolbar';
    model.innerHTML =
        '<label>deposit bins <input id="fit-deposit-bin" size="6" placeholder="(default)"> keV</label>' +
        '<label>energy calibration <select id="fit-calibration"><option value="file">the measured file\'s</option>' +
        '<option value="given">given: keV = c0 + c1 i + c2 i&sup2;</option>' +
        '<option value="auto">auto: from the strongest peaks</option></select></label>' +
        '<span id="fit-calibration-terms"><input id="fit-c0" size="8" placeholder="c0"> <input id="fit-c1" size="8" placeholder="c1"> ' +
        '<input id="fit-c2" size="8" placeholder="c2 (optional)"></span>' +
        '<label>background <select id="fit-background"><option value="none">none</option>' +
        '<option value="flat">flat (counts per keV, fitted)</option>' +
        '<option value="measured">measured: a background spectrum (a blank)</option>' +
        '<option value="measured-flat">measured and flat</option></select></label>' +
        '<span id="fit-background-terms"><b id="fit-background-name"></b> ' +
        '<label class="link">choose the background spectrum<input type="file" id="fit-background-file" hidden multiple>' +
        '</label></span>';
    const lab = document.createElement('div');
    lab.className = 'toolbar';
    lab.innerHTML =
        '<label>sample <input id="fit-sample-name" size="18" placeholder="(the file\'s title)"></label>' +
        '<label title="ISO 8601: every activity is given at this date">reference date <input id="fit-reference-date" size="19" placeholder="YYYY-MM-DDThh:mm"></label>' +
        '<label title="when the measured file does not give it">count start <input id="fit-count-start" size="19" placeholder="(from the file)"></label>' +
        '<label>coverage factor <input id="fit-coverage-factor" size="3" placeholder="2"></label>' +
        '<label title="ISO 11929: probabilities of a false detection and of missing the detection limit">alpha <input id="fit-alpha" size="4" placeholder="0.05"></label>' +
        '<label>beta <input id="fit-beta" size="4" placeholder="0.05"></label>' +
        '<label title="relative standard uncertainty of the geometry, for activities without a tracer">efficiency rel. sigma <input id="fit-efficiency-sigma" size="5" placeholder="0"></label>';
    box.append(settings, model, lab);
    settings.querySelector('#fit-measured').textContent = measured;
    const defaults = { 'fit-low': '4900', 'fit-high': '5600', 'fit-decays': 'auto', 'fit-max-decays': '', 'fit-seed': '1',
        'fit-mc-seeds': '3', 'fit-max-evaluations': '300', 'fit-scale': 'free', 'fit-deposit-bin': '', 'fit-calibration': 'file',
        'fit-c0': '', 'fit-c1': '', 'fit-c2': '', 'fit-background': 'none', 'fit-sample-name': '', 'fit-reference-date': '',
        'fit-count-start': '', 'fit-coverage-factor': '', 'fit-alpha': '', 'fit-beta': '', 'fit-efficiency-sigma': '' };
    for (const [id, value] of Object.entries(defaults)) box.querySelector(`#${id}`).value = kept[id] !== undefined ? kept[id] : value;
    const showTerms = () => { $('fit-calibration-terms').hidden = $('fit-calibration').value !== 'given'; };
    box.querySelector('#fit-calibration').addEventListener('change', showTerms);
    showTerms();
    const showBackground = () => {
        $('fit-background-terms').hidden = !$('fit-background').value.startsWith('measured');
        $('fit-background-name').textContent = fit.background ? fit.background.name : '(none chosen)';
    };
    box.querySelector('#fit-background').addEventListener('change', showBackground);
    box.querySelector('#fit-background-file').addEventListener('change', async (e) => {
        // The spectrum and its side files, as a measured spectrum is dropped.
        const chosen = await readFileInput(e.target);
        const main = chosen.find((f) => !/\.(mcd|spa_par)$/i.test(f.name)) || chosen[0];
        if (main) {
            fit.background = { name: main.name, bytes: main.bytes,
                sideFiles: Object.fromEntries(chosen.filter((f) => f !== main).map((f) => [f.name, f.bytes])) };
        }
        e.target.value = '';
        showBackground();
        showConfiguration();
    });
    showBackground();

    box.append(nuclideTable());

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
        select.addEventListener('change', () => {
            row.value = select.value;
            // An offset and a gain live on other scales than the physics values.
            const energy = fitEnergyValues.find((e) => e.name === row.value);
            if (energy) Object.assign(row, { min: energy.min, max: energy.max, start: '' });
            renderFitForm();
        });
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
    add.id = 'fit-add-value';
    add.addEventListener('click', () => {
        fit.rows.push({ value: 'detDeadLayer', min: '0.01', max: '1', start: '' });
        renderFitForm();
    });
    box.append(add);
    for (const input of box.querySelectorAll('input, select')) {
        input.addEventListener('input', showConfiguration);
        input.addEventListener('change', showConfiguration);
    }
    showConfiguration();
}

/// The nuclides of the sample: without rows the deck's own nuclide (M4) is fitted alone.
function nuclideTable() {
    const box = document.createElement('div');
    const names = libraryNuclideNames();
    const list = document.createElement('datalist');
    list.id = 'fit-nuclide-names';
    for (const name of names) {
        const o = document.createElement('option');
        o.value = name;
        list.append(o);
    }
    box.append(list);
    const table = document.createElement('table');
    table.className = 'fit';
    table.id = 'fit-nuclides';
    table.innerHTML = '<tr><th>nuclide of the sample</th><th>its activity</th><th></th><th></th></tr>';
    fit.nuclides.forEach((n, i) => {
        const tr = document.createElement('tr');
        const input = (key, size, extra = {}) => {
            const el = document.createElement('input');
            el.className = `fit-nuclide-${key}`;
            el.size = size;
            el.value = n[key];
            Object.assign(el, extra);
            el.addEventListener('input', () => { n[key] = el.value; showConfiguration(); });
            return el;
        };
        const name = input('name', 8);
        name.setAttribute('list', 'fit-nuclide-names');
        const role = document.createElement('select');
        role.className = 'fit-nuclide-role';
        role.innerHTML = '<option value="free">free</option><option value="tracer">known (tracer), Bq</option>' +
            '<option value="tied">tied: ratio to</option>';
        role.value = n.role;
        role.addEventListener('change', () => { n.role = role.value; renderFitForm(); });
        const detail = document.createElement('td');
        if (n.role === 'tracer') {
            detail.append(input('activity', 9, { placeholder: 'activity_Bq' }), ' \u00b1 ',
                input('activitySigma', 8, { placeholder: 'sigma_Bq' }), ' at ', input('date', 17, { placeholder: 'its date (ISO 8601)' }));
        }
        if (n.role === 'free') {
            const from = input('recoveryFrom', 8, { placeholder: 'recovery from' });
            from.title = 'a tracer of another element whose recovery this nuclide takes (the results warn)';
            detail.append(from);
        }
        if (n.role === 'tied') {
            const to = input('ratioTo', 8, { placeholder: 'nuclide' });
            to.setAttribute('list', 'fit-nuclide-names');
            detail.append(to, ' x ', input('ratio', 7, { placeholder: 'ratio' }));
        }
        const remove = document.createElement('button');
        remove.textContent = 'remove';
        remove.addEventListener('click', () => { fit.nuclides.splice(i, 1); renderFitForm(); });
        const cells = [name, role, null, remove].map((el) => {
            const td = document.createElement('td');
            if (el) td.append(el);
            return td;
        });
        cells[2] = detail;
        tr.append(...cells);
        table.append(tr);
    });
    const add = document.createElement('button');
    add.textContent = 'Add a nuclide';
    add.id = 'fit-add-nuclide';
    add.title = 'several nuclides share the source and the detector; without any, the deck\'s own nuclide is fitted';
    add.addEventListener('click', () => {
        // The first row starts as the deck's own nuclide.
        const own = fit.nuclides.length === 0 && state.deck ? unquote(state.deck.token('M4', 0) || '') : '';
        fit.nuclides.push({ name: own, role: 'free', activity: '', activitySigma: '', date: '', ratioTo: '', ratio: '', recoveryFrom: '' });
        renderFitForm();
    });
    if (fit.nuclides.length) box.append(table);
    box.append(add);
    return box;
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
    $('fit-summary').textContent = '';
    $('fit-downloads').textContent = '';
    showReport(null);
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
        // The decay data travel with the library: the fit finds them in its folder.
        files['/fit/decay-data.tsv'] = encoder.encode(alphasimAssets.data['decay-data.tsv']);
        files['/fit/deck'] = encoder.encode(state.deck.text());
        files[`/fit/${state.measured.name}`] = state.measured.bytes;
        for (const [side, bytes] of Object.entries(state.measured.sideFiles || {})) files[`/fit/${side}`] = bytes;
        if (fit.background && $('fit-background').value.startsWith('measured')) {
            files[`/fit/${fit.background.name}`] = fit.background.bytes;
            for (const [side, bytes] of Object.entries(fit.background.sideFiles)) files[`/fit/${side}`] = bytes;
        }
        files['/fit/fit.toml'] = encoder.encode(configuration);
        await worker.write(files, '/fit');
        const answer = await worker.call('fitFromFile', '/fit/fit.toml');
        const r = answer.result;
        if (r.error !== undefined) throw new Error(r.error);
        const out = await worker.readFolder(r.folder);
        fit.files = { 'fit.toml': encoder.encode(configuration), ...out.result };
        const resultFile = fit.files['fit-result.toml'];
        fit.result = resultFile ? parseResultToml(decoder.decode(resultFile)) : {};
        showFit(r, fit.result);
        renderFitDownloads();
        showReport(fit.files['report.html'] ? decoder.decode(fit.files['report.html']) : null);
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

/// fit-result.toml as an object: its top-level keys, each [[table]] array as a list of objects,
/// and a [table.sub] table (a nuclide's budget) in the last object of its array. Only what
/// alphasim-fit writes is read: one key = value per line, basic strings, numbers (nan and inf
/// among them), booleans and single-line arrays.
function parseResultToml(text) {
    const root = {};
    let target = root;
    for (const raw of text.split('\n')) {
        const line = raw.trim();
        if (line === '' || line.startsWith('#')) continue;
        const header = /^\[\[\s*([A-Za-z0-9_-]+)\s*\]\]$/.exec(line);
        if (header) {
            target = {};
            (root[header[1]] = root[header[1]] || []).push(target);
            continue;
        }
        const sub = /^\[\s*([A-Za-z0-9_-]+)\.([A-Za-z0-9_-]+)\s*\]$/.exec(line);
        if (sub) {
            const list = root[sub[1]] || [{}];
            root[sub[1]] = list;
            target = list[list.length - 1][sub[2]] = {};
            continue;
        }
        const pair = /^([A-Za-z0-9_-]+)\s*=\s*(.*)$/.exec(line);
        if (pair) target[pair[1]] = parseTomlValue(pair[2]);
    }
    return root;
}

function parseTomlValue(text) {
    let i = 0;
    const skip = () => { while (i < text.length && /[\s,]/.test(text[i])) i += 1; };
    const value = () => {
        skip();
        if (text[i] === '[') {
            i += 1;
            const list = [];
            for (skip(); i < text.length && text[i] !== ']'; skip()) list.push(value());
            i += 1;
            return list;
        }
        if (text[i] === '"') {
            let j = i + 1;
            while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
            const s = JSON.parse(text.slice(i, j + 1));
            i = j + 1;
            return s;
        }
        const token = /^[^\s,\]#]+/.exec(text.slice(i))[0];
        i += token.length;
        if (token === 'true' || token === 'false') return token === 'true';
        if (/^[+-]?nan$/.test(token)) return NaN;
        if (/^[+-]?inf$/.test(token)) return token.startsWith('-') ? -Infinity : Infinity;
        return Number(token.replace(/_/g, ''));
    };
    return value();
}

/// A number as the result table prints it: six significant digits, no trailing zeros.
function shortNumber(x) {
    if (x === undefined || x === null) return '';
    if (!Number.isFinite(x)) return String(x);
    return String(Number(x.toPrecision(6)));
}

function fitTable(id, head, rows) {
    const table = document.createElement('table');
    table.className = 'fit';
    table.id = id;
    const tr = document.createElement('tr');
    for (const h of head) {
        const th = document.createElement('th');
        th.textContent = h;
        tr.append(th);
    }
    table.append(tr);
    for (const row of rows) {
        const r = document.createElement('tr');
        for (const cell of row) {
            const td = document.createElement('td');
            td.textContent = cell;
            r.append(td);
        }
        table.append(r);
    }
    return table;
}

/// The results: each fitted value, the goodness of fit, each nuclide (with [[nuclide]] tables),
/// the recovery, the background and the warnings, as fit-result.toml holds them.
function showFitSummary(r, result) {
    const box = $('fit-summary');
    box.textContent = '';
    box.append(fitTable('fit-parameters', ['parameter', 'best', 'sigma', 'sigma_stat', 'sigma_mc', 'at bound', 'what it is'],
        r.parameters.map((p) => [p.name, shortNumber(p.best), shortNumber(p.sigma), shortNumber(p.sigmaStat),
            p.sigmaMc === null ? 'not estimated' : shortNumber(p.sigmaMc), p.atBound ? 'yes' : 'no', p.meaning])));
    const goodness = document.createElement('p');
    goodness.id = 'fit-goodness';
    goodness.textContent = `deviance ${r.deviance.toFixed(3)} for ${r.ndf} degrees of freedom; a correct model gives ` +
        `${r.devianceExpected.toFixed(1)} \u00b1 ${r.devianceExpectedSd.toFixed(1)} (the simulation's own noise included); ` +
        `p-value ${shortNumber(r.pValue)}`;
    box.append(goodness);
    const plusMinus = (value, sigma) => value === undefined ? '' :
        shortNumber(value) + (sigma === undefined ? '' : ` \u00b1 ${shortNumber(sigma)}`);
    if (Array.isArray(result.nuclide) && result.nuclide.length) {
        const k = result.coverage_factor === undefined ? 2 : result.coverage_factor;
        const limit = (n, key) => n[key] === undefined ? '' : shortNumber(n[key]);
        box.append(fitTable('fit-nuclide-results', ['nuclide', 'counts in the window', `activity (Bq) \u00b1 U (k = ${k})`,
            'a* (Bq)', 'a# (Bq)', 'detected', 'how'],
        result.nuclide.map((n) => [n.name, plusMinus(n.counts, n.counts_sigma),
            n.activity_Bq === undefined ? 'not known' : plusMinus(n.activity_Bq, n.activity_expanded_Bq),
            limit(n, 'decision_threshold_Bq'),
            n.decision_threshold_Bq !== undefined && n.detection_limit_Bq === undefined ? 'none' : limit(n, 'detection_limit_Bq'),
            n.detected === undefined ? '' : (n.detected ? 'yes' : 'no'), n.how || ''])));
    }
    const lines = [];
    if (result.activity_Bq !== undefined) lines.push(`activity ${plusMinus(result.activity_Bq, result.activity_sigma_Bq)} Bq`);
    for (const r of Array.isArray(result.recovery) ? result.recovery : []) {
        lines.push(`recovery ${r.tracer} (${r.element}) ${plusMinus(r.value, r.sigma)}`);
    }
    if (result.background_per_keV !== undefined) {
        lines.push(`background ${plusMinus(result.background_per_keV, result.background_sigma_per_keV)} counts per keV` +
            (result.background_at_zero ? ' (at 0: the window wants no background)' : ''));
    }
    if (result.background_measured_counts !== undefined) {
        lines.push(`measured background ${plusMinus(result.background_measured_counts, result.background_measured_sigma)} ` +
            'counts in the window');
    }
    if (lines.length) {
        const p = document.createElement('p');
        p.id = 'fit-sample';
        p.textContent = lines.join('; ');
        box.append(p);
    }
    const warnings = r.warnings.length ? r.warnings : result.warnings || [];
    if (warnings.length) {
        const list = document.createElement('ul');
        list.id = 'fit-warnings';
        for (const w of warnings) {
            const li = document.createElement('li');
            li.className = 'message warning';
            li.textContent = `warning: ${w}`;
            list.append(li);
        }
        box.append(list);
    }
    // The notes, as alphasim-fit prints them: where a file came from, what a reader settled, the
    // calibration the peaks gave, how a measured background was placed.
    if (r.notes && r.notes.length) {
        const list = document.createElement('ul');
        list.id = 'fit-notes';
        for (const n of r.notes) {
            const li = document.createElement('li');
            li.className = 'message note';
            li.textContent = `note: ${n}`;
            list.append(li);
        }
        box.append(list);
    }
}

function showFit(r, result = {}) {
    $('fit-table').textContent = r.table;
    showFitSummary(r, result);
    // Correlations of the fitted values, from the curvature of the deviance; with several
    // nuclides or a background the matrix also holds their amplitudes, named in the file.
    const names = Array.isArray(result.correlation_names) ? result.correlation_names : r.parameters.map((p) => p.name);
    if (r.correlations.length > 1) {
        const label = (i) => names[i] !== undefined ? names[i] : `#${i + 1}`;
        $('fit-correlations').append(fitTable('fit-correlation-table',
            ['correlation', ...r.correlations.map((row, i) => label(i))],
            r.correlations.map((row, i) => [label(i), ...Array.from(row, (v) => Number.isFinite(v) ? v.toFixed(3) : 'undetermined')])));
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

/// report.html of the fit, as alphasim-fit writes it: shown in the page, saved or printed as it is.
function showReport(html) {
    fit.report = html;
    const frame = $('fit-report');
    if (!frame) return;
    frame.srcdoc = html || '';
    frame.hidden = !html;
    $('fit-save-report').disabled = !html;
    $('fit-print-report').disabled = !html;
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
    $('fit-save-report').addEventListener('click', () => download('report.html', fit.report, 'text/html'));
    $('fit-print-report').addEventListener('click', () => $('fit-report').contentWindow.print());
    $('fit-cancel').addEventListener('click', () => {
        if (!fit.worker) return;
        fit.cancelled = true;
        fit.worker.terminate();
    });
    renderFitForm();
}
