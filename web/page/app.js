// app.js: the page. The deck and detector file are edited as forms over their text; the
// program's own reader, in a WebAssembly worker, checks them as alphasim does. A run starts a
// driver worker (the deck, the library, the report and the files, as rank 0 of an MPI job) and
// chunk workers (the decays, chunk by chunk, as the other ranks), whose results the driver
// merges in chunk order: the answer is that of alphasim --seed N --threads 1.
/* global alphasimAssets, deckGroups, deckRecords, detectorRecords, elementFields, schemaKey, newRecordText,
   yesAnswer, RecordedText, RecordText, quoteText, SpectrumPlot */
'use strict';

const $ = (id) => document.getElementById(id);

// ---- Workers -------------------------------------------------------------------------------

let workerUrl = null;

/// One WebAssembly instance in a worker, built from the scripts inlined in this file (a page
/// opened from the file system can start workers only from Blob URLs).
class WasmWorker {
    constructor(onStderr = null) {
        this.onStderr = onStderr;
        if (!workerUrl) {
            const script = new Blob([alphasimAssets.core, '\n', alphasimAssets.worker], { type: 'text/javascript' });
            workerUrl = URL.createObjectURL(script);
        }
        this.worker = new Worker(workerUrl);
        this.pending = new Map();
        this.nextId = 1;
        this.worker.onmessage = (message) => {
            const data = message.data;
            if (data.event === 'stderr') {
                if (this.onStderr) this.onStderr(data.text);
                return;
            }
            const waiting = this.pending.get(data.id);
            if (!waiting) return;
            this.pending.delete(data.id);
            if (data.error !== undefined) waiting.reject(Object.assign(new Error(data.error), { lines: data.lines }));
            else waiting.resolve({ result: data.result, lines: data.lines });
        };
        this.worker.onerror = (event) => {
            const failure = new Error(`a worker failed: ${event.message || 'unknown error'}`);
            for (const waiting of this.pending.values()) waiting.reject(failure);
            this.pending.clear();
        };
    }

    request(fields, transfer = []) {
        const id = this.nextId++;
        return new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject });
            this.worker.postMessage({ id, ...fields }, transfer);
        });
    }

    call(fn, ...args) {
        return this.request({ op: 'call', fn, args });
    }

    /// `fn` over each argument list in turn, in one message: {result: [each answer]}, ending
    /// after the first answer with an error.
    each(fn, argsList, transfer = []) {
        return this.request({ op: 'each', fn, argsList }, transfer);
    }

    write(files, cwd) {
        return this.request({ op: 'write', files, cwd });
    }

    readFolder(folder) {
        return this.request({ op: 'readFolder', folder });
    }

    terminate() {
        this.worker.terminate();
        const failure = new Error('cancelled');
        for (const waiting of this.pending.values()) waiting.reject(failure);
        this.pending.clear();
    }
}

// ---- State ---------------------------------------------------------------------------------

const state = {
    deck: null, // RecordedText of the deck
    deckName: 'deck',
    detector: null, // RecordedText of the detector file
    detectorText: '',
    otherFiles: {}, // name -> text or bytes: libraries and other files the deck names
    deckMessages: new Map(), // record index -> [{kind, text}]
    detectorMessages: new Map(),
    deckCheck: null, // the last deck check: {stop, ...}
    run: null, // the run under way
    outputs: {}, // files of the last run
    report: '',
    simulated: null, // {edges, values} of the last run
    measured: null, // {name, edges, values, info, bytes}
    fit: null,
};

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function unquote(token) {
    if (!token) return '';
    const quoted = /^(['"])(.*)\1$/.exec(token);
    return quoted ? quoted[2].replace(quoted[1] + quoted[1], quoted[1]) : token;
}

function detectorName() {
    return (state.deck && unquote(state.deck.token('M44', 0))) || state.detectorFileName || 'detector.det';
}

function libraryName() {
    return (state.deck && unquote(state.deck.token('M3', 0))) || 'nuclides.xml';
}

function setStatus(text) {
    $('status').textContent = text;
}

function showError(text) {
    $('error').textContent = text || '';
}

// ---- Checks --------------------------------------------------------------------------------

const checker = { worker: null, chain: Promise.resolve(), sequence: 0 };

function checkerWorker() {
    if (!checker.worker) checker.worker = new WasmWorker();
    return checker.worker;
}

/// The record a stop is about: the record the message names, else the record its number is
/// about (checks made after a later record was read), else the record read last.
const stopRecords = {
    104: 'M19', 106: 'M12', 109: 'M17', 110: 'M19', 111: 'M2', 112: 'M5', 115: 'M20',
    116: 'M20', 117: 'M23', 118: 'M25', 119: 'M25', 120: 'M26', 121: 'M31',
};

function stopPlace(text, records, traced) {
    let best = -1;
    let bestLength = 0;
    records.forEach((record, i) => {
        const label = record.label;
        if (label.length > bestLength && (text.includes(`record ${label}`) || text.includes(`records ${label}`) ||
            (/^\d$/.test(label) && text.includes(`record ${label} (`)))) {
            best = i;
            bestLength = label.length;
        }
    });
    if (best >= 0) return best;
    const number = /IERR (\d+)/.exec(text);
    if (number && stopRecords[number[1]]) {
        const i = records.findIndex((r) => r.label === stopRecords[number[1]]);
        if (i >= 0) return i;
    }
    return traced - 1;
}

/// The record a warning is about, when it is printed after later records were read: the deck's
/// layer and straggling warnings, the detector file's checks (made after its last record).
const warningRecords = [
    [/IWARN 103/, 'M20'], [/IWARN 104/, 'M30'],
    [/fwhm/, '3'], [/lambda[123]/, '4'], [/Fraction/, '5'], [/dead layer/, '6'], [/detector thickness/, '8'],
];

function warningPlace(text, records, printedAt) {
    for (const [pattern, label] of warningRecords) {
        if (!pattern.test(text)) continue;
        const i = records.findIndex((r) => r.label === label);
        if (i >= 0) return i;
    }
    return printedAt;
}

function addMessage(map, index, kind, text) {
    if (index < 0) index = 0;
    if (!map.has(index)) map.set(index, []);
    map.get(index).push({ kind, text });
}

/// Checks the deck (and the detector file it names) with the program's reader; rebuilds the
/// form when the records read differ from the form's.
function checkAll() {
    const sequence = ++checker.sequence;
    checker.chain = checker.chain.then(async () => {
        if (sequence !== checker.sequence || !state.deck) return;
        const deckText = state.deck.text();
        const detectorText = state.detector ? state.detector.text() : state.detectorText;
        const worker = checkerWorker();
        const name = detectorName();
        await worker.write({ [name.startsWith('/') ? name : `/check/${name}`]: encoder.encode(detectorText) }, '/check');
        const deck = await worker.call('checkDeck', deckText);
        const detector = await worker.call('checkDetector', name);
        if (sequence !== checker.sequence) return;
        applyDeckCheck(deckText, deck.result, deck.lines);
        applyDetectorCheck(detectorText, detector.result, detector.lines);
        renderMessages();
    }).catch((failure) => showError(`The check failed: ${failure.message}`));
    return checker.chain;
}

/// Whether the reader got further into the text than the form's records go: a new text, or one
/// whose reading stopped early and now goes on. Otherwise the form keeps its records, also while
/// a value typed half-way (an empty count) makes the reader take the lines after it otherwise.
function readsFurther(model, places) {
    if (!model) return places.length > 0;
    if (!model.rest.some((line) => line.trim()) || places.length <= model.records.length) return false;
    return model.records.every((record, i) => record.label === places[i].label);
}

function applyDeckCheck(text, result, lines) {
    const rebuilt = readsFurther(state.deck, result.deck);
    if (rebuilt) state.deck = new RecordedText(text, result.deck);
    state.deckCheck = result;
    const messages = new Map();
    for (const line of lines) {
        if (!line.text.trim()) continue;
        // Lines printed while the detector file was read belong to it; they show there.
        if (line.at && line.at.detector > 0) continue;
        const printedAt = (line.at ? line.at.deck : state.deck.records.length) - 1;
        addMessage(messages, warningPlace(line.text, state.deck.records, printedAt), 'warning', line.text.trim());
    }
    if (result.stop !== null) {
        const detectorStop = result.detector.length > 0 && state.deck.records.length === state.deck.index('M44') + 1;
        const index = detectorStop ? state.deck.index('M44') : stopPlace(result.stop, state.deck.records, result.deck.length);
        addMessage(messages, index, 'error', result.stop);
    }
    state.deckMessages = messages;
    if (rebuilt) renderDeckForm();
    const stop = result.stop;
    $('deck-summary').textContent = stop === null ? '(read as alphasim reads it: no stop)' : '(alphasim would stop: see the red message)';
}

function applyDetectorCheck(text, result, lines) {
    if (readsFurther(state.detector, result.detector)) {
        state.detector = new RecordedText(text, result.detector);
        renderDeckForm();
    }
    const messages = new Map();
    for (const line of lines) {
        if (!line.text.trim()) continue;
        const printedAt = (line.at ? line.at.detector : 8) - 1;
        const records = state.detector ? state.detector.records : [];
        addMessage(messages, warningPlace(line.text, records, printedAt), 'warning', line.text.trim());
    }
    if (result.stop !== null && state.detector) {
        addMessage(messages, stopPlace(result.stop, state.detector.records, result.detector.length), 'error', result.stop);
    } else if (result.stop !== null) {
        addMessage(messages, -1, 'error', result.stop);
    }
    state.detectorMessages = messages;
    state.detectorStop = result.stop;
}

// ---- The form ------------------------------------------------------------------------------

function recordTitle(record, schema) {
    const element = /\((\w+) element (\d+)\)$/.exec(record.label);
    const layerElement = /\(layer (\d+) element (\d+)\)$/.exec(record.label);
    if (layerElement) return `Layer ${layerElement[1]}, element ${layerElement[2]}`;
    if (element) return `${element[1][0].toUpperCase()}${element[1].slice(1)} element ${element[2]}`;
    const layer = /\(layer (\d+) (element count|material)\)$/.exec(record.label);
    if (layer) return layer[2] === 'material' ? `Layer ${layer[1]}` : `Layer ${layer[1]}: elements`;
    return schema.title;
}

function deckAccess() {
    return { token: (label, field) => (state.deck ? state.deck.token(label, field) : undefined) };
}

function recordApplies(schema) {
    return !schema.when || schema.when(deckAccess());
}

/// The program's own table of what each value means (input/field_meanings), once loaded.
function fieldMeaning(label, fieldCount, field, which) {
    if (!state.meanings) return null;
    let record = label.replace(/ \(.*\)$/, '');
    let form = '';
    if (which === 'detector') record = `D${label}`;
    else if (record === 'M7') form = fieldCount === 1 ? 'b' : 'e';
    else if (record === 'E3' || record === 'E4') form = record === 'E4' || fieldCount === 2 ? 'point' : 'disc';
    else if (record === 'M21') form = /element count/.test(label) ? 'count' : /material/.test(label) ? 'material' : 'element';
    return state.meanings.find((m) => m.record === record && m.form === form && m.field === field + 1) || null;
}

function fieldInput(record, field, fieldSchema, onInput, onChange, which) {
    const label = document.createElement('label');
    const meaning = fieldMeaning(record.label, record.tokens.length, field, which);
    let caption = fieldSchema ? fieldSchema.name + (fieldSchema.unit ? ` (${fieldSchema.unit})` : '') : `value ${field + 1}`;
    if (meaning) caption = meaning.meaning + (meaning.unit ? ` (${meaning.unit.replace(/^um$/, 'µm')})` : '');
    label.append(caption);
    const input = document.createElement('input');
    input.value = unquote(record.tokens[field] || '');
    input.className = `kind-${record.kinds[field] || (fieldSchema && fieldSchema.kind) || 'real'}`;
    input.dataset.field = field;
    input.title = [meaning ? meaning.name : '', fieldSchema ? fieldSchema.help : ''].filter((t) => t).join(': ');
    input.addEventListener('input', () => onInput(input.value));
    input.addEventListener('change', () => onChange(input.value));
    label.append(input);
    return label;
}

/// One record as a row: label, title, its fields and its messages.
function recordRow(model, index, schema, which) {
    const record = model.records[index];
    const row = document.createElement('div');
    row.className = 'record';
    row.dataset.which = which;
    row.dataset.index = index;
    row.dataset.label = record.label;
    if (/\(/.test(record.label)) row.classList.add('subrecord');
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = record.label.replace(/ \(.*\)$/, '');
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = recordTitle(record, schema);
    const fieldsBox = document.createElement('span');
    fieldsBox.className = 'fields';
    const fieldSchemas = schema.element ? elementFields : schema.fields || [];
    const count = Math.max(record.tokens.length, fieldSchemas.length);
    for (let j = 0; j < count; ++j) {
        const kind = record.kinds[j] || (fieldSchemas[j] && fieldSchemas[j].kind);
        const take = (value) => {
            record.tokens[j] = kind === 'text' ? quoteText(value) : value;
        };
        fieldsBox.append(
            fieldInput(record, j, fieldSchemas[j], (value) => {
                take(value);
                if (which === 'deck') updateApplicability();
                checkAll();
            }, (value) => {
                take(value);
                structureChanged(which, index);
            }, which),
        );
    }
    const messages = document.createElement('div');
    messages.className = 'messages';
    row.append(label, title, fieldsBox, messages);
    return row;
}

function renderDeckForm() {
    const form = $('deck-form');
    const focused = document.activeElement;
    const focus = focused && focused.closest && focused.closest('.record')
        ? { which: focused.closest('.record').dataset.which, label: focused.closest('.record').dataset.label, field: focused.dataset.field }
        : null;
    form.textContent = '';
    if (!state.deck) return;
    const sets = new Map();
    for (const group of deckGroups) {
        const set = document.createElement('fieldset');
        set.dataset.group = group.id;
        const legend = document.createElement('legend');
        legend.textContent = group.title;
        set.append(legend);
        sets.set(group.id, set);
    }
    state.deck.records.forEach((record, i) => {
        const schema = deckRecords[schemaKey(record.label, record.tokens.length)] || { group: 'run', title: record.label };
        sets.get(schema.group).append(recordRow(state.deck, i, schema, 'deck'));
    });
    // The detector file is part of the detector.
    const detectorSet = sets.get('detector');
    const head = document.createElement('div');
    head.className = 'layer-head';
    head.textContent = `Detector file ${detectorName()}`;
    detectorSet.append(head);
    if (state.detector) {
        state.detector.records.forEach((record, i) => {
            const schema = detectorRecords[record.label] || { title: record.label };
            detectorSet.append(recordRow(state.detector, i, schema, 'detector'));
        });
    } else {
        const note = document.createElement('div');
        note.className = 'message error';
        note.id = 'detector-missing';
        note.textContent = 'No detector file yet: load the one record M44 names.';
        detectorSet.append(note);
    }
    for (const group of deckGroups) {
        const set = sets.get(group.id);
        // The groups in a person's order; the estimate, first in the deck, comes last.
        if (set.querySelectorAll('.record').length > 0) form.append(set);
    }
    if (state.deck.rest.some((line) => line.trim())) {
        const set = document.createElement('fieldset');
        const legend = document.createElement('legend');
        legend.textContent = 'Not read yet (the reader stopped before these lines)';
        const area = document.createElement('textarea');
        area.className = 'rest';
        area.value = state.deck.rest.join('\n');
        area.addEventListener('change', () => {
            state.deck.rest = area.value.split('\n');
            checkAll();
        });
        set.append(legend, area);
        form.append(set);
    }
    updateApplicability();
    renderMessages();
    if (focus) {
        const row = form.querySelector(`.record[data-which="${focus.which}"][data-label="${CSS.escape(focus.label)}"]`);
        const input = row && row.querySelector(`input[data-field="${focus.field}"]`);
        if (input) input.focus();
    }
}

function updateApplicability() {
    for (const row of document.querySelectorAll('#deck-form .record[data-which="deck"]')) {
        const record = state.deck.records[Number(row.dataset.index)];
        if (!record) continue;
        const schema = deckRecords[schemaKey(record.label, record.tokens.length)];
        row.classList.toggle('inapplicable', !!schema && !recordApplies(schema) && !row.classList.contains('has-message'));
    }
}

function renderMessages() {
    for (const row of document.querySelectorAll('#deck-form .record')) {
        const map = row.dataset.which === 'deck' ? state.deckMessages : state.detectorMessages;
        const messages = map.get(Number(row.dataset.index)) || [];
        const box = row.querySelector('.messages');
        box.textContent = '';
        for (const m of messages) {
            const line = document.createElement('div');
            line.className = `message ${m.kind}`;
            line.textContent = m.text;
            box.append(line);
        }
        row.classList.toggle('has-message', messages.length > 0);
        row.classList.toggle('has-error', messages.some((m) => m.kind === 'error'));
    }
    updateApplicability();
    const missing = $('detector-missing');
    if (missing && state.detectorStop) missing.textContent = state.detectorStop;
}

// ---- Changes of structure: counts, the estimate block, the particle shape ---------------------

function wholeNumber(token) {
    return /^[+-]?\d+$/.test(token || '') ? Math.max(0, parseInt(token, 10)) : null;
}

const maxFormRecords = 200; // elements or layers added by the form at most

/// The records of elements that follow record `start` (the material record) and carry `owner`.
function elementRun(model, after, pattern) {
    let end = after + 1;
    while (end < model.records.length && pattern.test(model.records[end].label)) ++end;
    return end;
}

function resizeElements(model, materialIndex, count, record, owner) {
    const pattern = new RegExp(`^${record} \\(${owner} element \\d+\\)$`);
    const end = elementRun(model, materialIndex, pattern);
    const have = end - materialIndex - 1;
    const kinds = ['integer', 'integer', 'real'];
    if (count === have) return false;
    if (count < have) model.splice(materialIndex + 1 + count, end, []);
    for (let k = have + 1; k <= count; ++k) {
        const label = `${record} (${owner} element ${k})`;
        model.splice(materialIndex + k, materialIndex + k, [RecordText.made(label, newRecordText.element(record, owner), kinds)]);
    }
    return true;
}

function structureChanged(which, index) {
    if (which !== 'deck') return;
    const model = state.deck;
    const record = model.records[index];
    const label = record.label;
    const token = record.tokens[0];
    const counts = { M9: ['M11', 'particle'], M13: ['M15', 'source'], M35: ['M37', 'backing'] };
    let changed = false;
    if (counts[label]) {
        const count = wholeNumber(token);
        if (count !== null && count <= maxFormRecords) {
            changed = resizeElements(model, index + 1, count, counts[label][0], counts[label][1]);
        }
    } else if (/^M21 \(layer \d+ element count\)$/.test(label)) {
        const count = wholeNumber(token);
        const layer = /layer (\d+)/.exec(label)[1];
        if (count !== null && count <= maxFormRecords) {
            changed = resizeElements(model, index + 1, count, 'M21', `layer ${layer}`);
        }
    } else if (label === 'M20') {
        const count = wholeNumber(token);
        if (count !== null && count <= maxFormRecords) {
            let end = index + 1;
            while (end < model.records.length && /^M21 /.test(model.records[end].label)) ++end;
            const layers = [];
            let k = 0;
            for (let i = index + 1; i < end; ++i) {
                const m = /layer (\d+)/.exec(model.records[i].label);
                k = Math.max(k, Number(m[1]));
            }
            const kept = model.records.slice(index + 1, end).filter((r) => Number(/layer (\d+)/.exec(r.label)[1]) <= count);
            layers.push(...kept);
            for (let n = k + 1; n <= count; ++n) {
                layers.push(RecordText.made(`M21 (layer ${n} element count)`, newRecordText.layerCount(n), ['integer']));
                layers.push(RecordText.made(`M21 (layer ${n} material)`, newRecordText.layerMaterial(n), ['real', 'real', 'real']));
            }
            changed = layers.length !== end - index - 1;
            model.splice(index + 1, end, layers);
        }
    } else if (label === 'E1') {
        const i = index + 1;
        let end = i;
        while (end < model.records.length && /^E[2-5]$/.test(model.records[end].label)) ++end;
        if (yesAnswer(unquote(token)) && end === i) {
            model.splice(i, i, [
                RecordText.made('E2', newRecordText.E2, ['answer']),
                RecordText.made('E3', newRecordText['E3 point'], ['real', 'real']),
                RecordText.made('E4', newRecordText.E4, ['real', 'real']),
                RecordText.made('E5', newRecordText.E5, ['real']),
            ]);
            changed = true;
        } else if (!yesAnswer(unquote(token)) && end > i) {
            model.splice(i, end, []);
            changed = true;
        }
    } else if (label === 'E2') {
        const point = yesAnswer(unquote(token));
        const e3 = model.index('E3');
        const e4 = model.index('E4');
        if (point && e4 < 0) {
            model.splice(e3, e3 + 1, [RecordText.made('E3', newRecordText['E3 point'], ['real', 'real']),
                RecordText.made('E4', newRecordText.E4, ['real', 'real'])]);
            changed = true;
        } else if (!point && e4 >= 0) {
            model.splice(e3, e4 + 1, [RecordText.made('E3', newRecordText['E3 disc'], ['real', 'real', 'real', 'real'])]);
            changed = true;
        }
    } else if (label === 'M6') {
        const m7 = model.index('M7');
        const shape = unquote(token).charAt(0);
        const current = model.records[m7];
        if (m7 >= 0 && shape === 'e' && current.tokens.length === 1) {
            const radius = String(parseFloat(current.tokens[0]) / 2 || 0.5);
            const next = RecordText.made('M7', `${radius} ${radius} ${radius}`.padEnd(19) + 'M7   ellipsoid semi-axes a, b, c (um)', ['real', 'real', 'real']);
            model.splice(m7, m7 + 1, [next]);
            changed = true;
        } else if (m7 >= 0 && shape === 'b' && current.tokens.length === 3) {
            const diameter = String(2 * parseFloat(current.tokens[0]) || 1);
            model.splice(m7, m7 + 1, [RecordText.made('M7', diameter.padEnd(19) + 'M7   particle diameter (um)', ['real'])]);
            changed = true;
        }
    }
    if (changed) renderDeckForm();
    checkAll();
}

// ---- Loading and saving --------------------------------------------------------------------

/// A new deck (and detector file): read once by the checker, which cuts them into records.
async function setDeck(deckText, detectorText, detectorFile) {
    state.deck = new RecordedText(deckText, []);
    state.detector = null;
    state.detectorText = detectorText || '';
    state.detectorFileName = detectorFile || '';
    renderDeckForm();
    await checkAll();
    await checkAll(); // the second pass reads the detector file under the name the deck now gives
}

function download(name, content, type = 'application/octet-stream') {
    const blob = new Blob([content], { type });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name.replace(/^.*\//, '');
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function readFileInput(input) {
    return Promise.all([...input.files].map((file) => file.arrayBuffer().then((buffer) => ({ name: file.name, bytes: new Uint8Array(buffer) }))));
}

async function loadExample(name) {
    const example = alphasimAssets.examples[name];
    if (!example) throw new Error(`no example '${name}'`);
    state.otherFiles = {};
    for (const [file, text] of Object.entries(example)) {
        if (file !== 'deck') state.otherFiles[file] = text;
    }
    state.deckName = `${name}.deck`;
    const detectorMatch = /^\s*(\S+)\s+M44\b/m.exec(example.deck);
    const detectorFile = Object.keys(example).find((f) => f.endsWith('.det')) || (detectorMatch ? detectorMatch[1] : '');
    await setDeck(example.deck, example[detectorFile] || '', detectorFile);
    $('example-menu').value = name;
    renderFitForm();
}

// ---- The run -------------------------------------------------------------------------------

function simulatedEdges(binWidth, channels) {
    // Stored channel i holds channel i + 1, from (i + 1) binWidth to (i + 2) binWidth keV.
    const edges = new Float64Array(channels + 1);
    for (let i = 0; i <= channels; ++i) edges[i] = (i + 1) * binWidth;
    return edges;
}

function calibratedEdges(calibration, channels) {
    const edges = new Float64Array(channels + 1);
    for (let i = 0; i <= channels; ++i) {
        let e = 0;
        let power = 1;
        for (const c of calibration) {
            e += c * power;
            power *= i;
        }
        edges[i] = calibration.length ? e : i;
    }
    return edges;
}

const plot = { spectrum: null, fit: null, residuals: null };

function drawSpectrum() {
    const series = [];
    if (state.simulated) series.push({ name: 'simulated', color: '#2c6fbb', ...state.simulated });
    if (state.measured) {
        let values = state.measured.values;
        if ($('scale-measured').checked && state.simulated) {
            const area = (s) => s.values.reduce((a, b) => a + b, 0);
            const factor = area(state.measured) > 0 ? area(state.simulated) / area(state.measured) : 1;
            values = Float64Array.from(values, (v) => v * factor);
        }
        series.push({ name: `measured: ${state.measured.name}`, color: '#d2561e', edges: state.measured.edges, values });
    }
    plot.spectrum.setSeries(series);
}

function workerCount() {
    const asked = parseInt($('workers').value, 10);
    return asked > 0 ? asked : Math.max(1, navigator.hardwareConcurrency || 1);
}

function runInputFiles() {
    const files = {
        'stopping.dat': alphasimAssets.data['stopping.dat'],
        'photoelAttData.dat': alphasimAssets.data['photoelAttData.dat'],
        [libraryName()]: alphasimAssets.data['nuclides.xml'],
    };
    for (const [name, content] of Object.entries(state.otherFiles)) files[name] = content;
    files[detectorName()] = state.detector ? state.detector.text() : state.detectorText;
    const out = {};
    for (const [name, content] of Object.entries(files)) {
        out[name.startsWith('/') ? name : `/run/${name}`] = typeof content === 'string' ? encoder.encode(content) : content;
    }
    return out;
}

function setRunning(running) {
    $('run').disabled = running;
    $('cancel').disabled = !running;
    $('fit-run').disabled = running || !!state.fit;
}

function appendReport(lines) {
    if (!lines || !lines.length) return;
    state.report += lines.map((l) => l.text).join('\n') + '\n';
    $('report').textContent = state.report;
}

/// Runs the deck: one driver, `workers` chunk workers. Resolves with the files written.
async function runSimulation(options = {}) {
    if (state.run) return null;
    const seed = Number(options.seed !== undefined ? options.seed : $('seed').value) >>> 0;
    const workers = options.workers || workerCount();
    const deckText = state.deck.text();
    const run = { cancelled: false, workers: [], driver: null, started: performance.now() };
    state.run = run;
    state.report = '';
    state.outputs = {};
    state.simulated = null;
    $('report').textContent = '';
    $('results-dat').textContent = '';
    $('downloads').textContent = '';
    $('progress').value = 0;
    showError('');
    document.body.dataset.state = 'running';
    setRunning(true);
    setStatus('starting');
    const binWidth = parseFloat(state.deck.token('M12', 0)) || 1;
    try {
        run.driver = spares.driver || new WasmWorker();
        spares.driver = null;
        run.driver.onStderr = (text) => appendReport([{ text }]);
        run.workers = spares.workers.splice(0, workers);
        while (run.workers.length < workers) run.workers.push(new WasmWorker());
        await run.driver.write(runInputFiles(), '/run');
        const start = await run.driver.call('runStart', deckText, seed, $('export-n42').checked, $('export-csv').checked,
            $('range-tables').checked);
        appendReport(start.lines);
        if (start.result.error !== undefined) throw new Error(start.result.error);
        if (!start.result.declined) await runChunks(run, start.result, workers, binWidth);
        if (run.cancelled) return null;
        const files = await run.driver.readFolder('/run');
        const inputs = runInputFiles();
        for (const [name, bytes] of Object.entries(files.result)) {
            if (!(`/run/${name}` in inputs)) state.outputs[name] = bytes;
        }
        finishRun(run, binWidth);
        return state.outputs;
    } catch (failure) {
        if (failure.lines) appendReport(failure.lines);
        if (!run.cancelled) {
            showError(failure.message);
            document.body.dataset.state = 'error';
            setStatus('stopped');
        }
        return null;
    } finally {
        for (const w of run.workers) w.terminate();
        if (run.driver) run.driver.terminate();
        state.run = null;
        setRunning(false);
        prepareSpares();
    }
}

// Instances made ready for the next run. A new worker takes a good part of a second to compile
// its WebAssembly and start, which a run would otherwise wait for; a run's workers end with it
// (their memory holds the run's tables), and fresh ones are started for the next.
const spares = { driver: null, workers: [] };

function prepareSpares() {
    if (!spares.driver) spares.driver = new WasmWorker();
    const wanted = workerCount();
    while (spares.workers.length < wanted) spares.workers.push(new WasmWorker());
    for (const extra of spares.workers.splice(wanted)) extra.terminate();
}

async function runChunks(run, start, workerTotal, binWidth) {
    const chunks = start.chunks;
    const count = Math.max(1, Math.min(workerTotal, chunks));
    // A request is a few consecutive chunks where there are many (fewer messages for the page
    // and the driver to handle, which would take their time from the workers), single chunks
    // near the end.
    const group = Math.max(1, Math.min(4, Math.floor(chunks / (count * 16))));
    // Chunks that may run ahead of the next one to merge: room for each worker's two requests
    // several times over, so that a worker never waits for the driver's merge.
    const ahead = count * group * 16;
    let next = 0;
    let merged = 0;
    const ready = new Map();
    const spectra = new Map();
    let drawPending = false;
    let lastStatus = 0;

    const redraw = () => {
        if (drawPending) return;
        drawPending = true;
        requestAnimationFrame(() => {
            drawPending = false;
            let sum = null;
            for (const s of spectra.values()) {
                if (!sum) sum = new Float64Array(s.length);
                for (let i = 0; i < s.length; ++i) sum[i] += s[i];
            }
            if (sum) {
                state.simulated = { edges: simulatedEdges(binWidth, sum.length), values: sum };
                drawSpectrum();
            }
        });
    };

    // The merge runs beside the chunks: a worker that has finished one is given the next at
    // once, without waiting for the driver to merge what came before.
    let draining = null;
    let mergeFailure = null;
    const waiting = [];
    const wakeAll = () => waiting.splice(0).forEach((resolve) => resolve());
    const waitForMerge = () => new Promise((resolve) => waiting.push(resolve));
    const mergeReady = async () => {
        try {
            while (ready.has(merged) && !run.cancelled) {
                // Every chunk ready in turn goes to the driver in one message.
                const batch = [];
                for (let k = merged; ready.has(k); ++k) {
                    batch.push([k, ready.get(k)]);
                    ready.delete(k);
                }
                const m = await run.driver.each('runMerge', batch, batch.map(([, bytes]) => bytes.buffer));
                appendReport(m.lines);
                for (const answer of m.result) {
                    if (answer.error !== undefined) throw new Error(answer.error);
                    ++merged;
                }
                // Each change of the page's text costs the browser a layout: four a second are
                // enough to watch, and leave the cores to the workers.
                if (merged === chunks || performance.now() - lastStatus > 250) {
                    lastStatus = performance.now();
                    $('progress').value = merged / chunks;
                    setStatus(`${merged} of ${chunks} chunks (${count} worker${count > 1 ? 's' : ''})`);
                }
                wakeAll();
            }
        } catch (failure) {
            mergeFailure = mergeFailure || failure;
            wakeAll();
        }
    };
    const drain = () => {
        if (!draining) draining = mergeReady().finally(() => { draining = null; });
        return draining;
    };

    setStatus(`${chunks} chunks on ${count} worker${count > 1 ? 's' : ''}`);
    const job = start.job;
    // Each worker holds two requests: the one it runs and the next, queued in its own message
    // queue, so that it never idles while the page passes a finished one on.
    const feed = async (worker, id) => {
        // The job and the source tables (tens of megabytes in a large run) are copied to every
        // worker but the last, which is given them.
        const tables = start.tables;
        const given = [job.buffer, tables.coords.buffer, tables.randomthick.buffer, tables.randomradius.buffer];
        await worker.request({ op: 'call', fn: 'workerLoad', args: [job, tables] }, id === count - 1 ? given : []);
        let lastSpectrum = 0;
        const inFlight = [];
        const refill = () => {
            while (inFlight.length < 2 && next < chunks && next < merged + ahead) {
                const first = next;
                const left = chunks - first;
                next += Math.min(left > group * count * 4 ? group : 1, merged + ahead - first);
                const ks = [];
                for (let k = first; k < next; ++k) ks.push(k);
                inFlight.push({ ks, reply: worker.each('workerRun', ks.map((k) => [k])) });
            }
        };
        for (;;) {
            if (mergeFailure) throw mergeFailure;
            if (run.cancelled) return;
            refill();
            if (inFlight.length === 0) {
                if (next >= chunks) break;
                await waitForMerge();
                continue;
            }
            const { ks, reply } = inFlight.shift();
            const done = await reply;
            done.result.forEach((answer, i) => {
                if (answer.error !== undefined) throw new Error(answer.error);
                ready.set(ks[i], answer.result);
            });
            refill();
            drain();
            if (performance.now() - lastSpectrum > 1000) {
                lastSpectrum = performance.now();
                worker.call('workerSpectrum').then((s) => {
                    spectra.set(id, s.result);
                    redraw();
                }, () => {});
            }
        }
        spectra.set(id, (await worker.call('workerSpectrum')).result);
        redraw();
    };
    for (const spare of run.workers.splice(count)) spare.terminate();
    await Promise.all(run.workers.map((w, i) => feed(w, i)));
    for (;;) {
        await drain();
        if (mergeFailure || run.cancelled || !ready.has(merged)) break;
    }
    if (mergeFailure) throw mergeFailure;
    if (run.cancelled) return;
    if (merged !== chunks) throw new Error('the run ended before its last chunk');
    for (const w of run.workers) {
        const tally = await w.call('workerTally');
        if (tally.result.error !== undefined) throw new Error(tally.result.error);
        const added = await run.driver.call('runAddTally', tally.result.tally);
        if (added.result.error !== undefined) throw new Error(added.result.error);
    }
    const finish = await run.driver.call('runFinish');
    appendReport(finish.lines);
    if (finish.result.error !== undefined) throw new Error(finish.result.error);
}

function finishRun(run, binWidth) {
    const seconds = (performance.now() - run.started) / 1000;
    const resultsDat = state.outputs['results.dat'] ? decoder.decode(state.outputs['results.dat']) : '';
    $('results-dat').textContent = resultsDat;
    if (resultsDat) {
        // The spectrum as written, channel by channel.
        const counts = resultsDat.split('\n').filter((l) => l.trim()).map((l) => Number(l.trim().split(/\s+/)[2]));
        state.simulated = { edges: simulatedEdges(binWidth, counts.length), values: Float64Array.from(counts) };
    }
    drawSpectrum();
    renderDownloads();
    $('progress').value = 1;
    setStatus(`done in ${seconds.toFixed(2)} s`);
    state.lastRunSeconds = seconds;
    document.body.dataset.state = 'done';
}

function renderDownloads() {
    const box = $('downloads');
    box.textContent = '';
    const wanted = ['result.phd', 'results.dat', 'result.n42', 'result.csv', 'position.dat', 'lognorm.dat', 'tracking.dat'];
    const names = Object.keys(state.outputs).sort((a, b) => {
        const ia = wanted.indexOf(a);
        const ib = wanted.indexOf(b);
        return (ia < 0 ? 99 : ia) - (ib < 0 ? 99 : ib) || a.localeCompare(b);
    });
    for (const name of names) {
        const button = document.createElement('button');
        button.textContent = name;
        button.dataset.file = name;
        button.addEventListener('click', () => download(name, state.outputs[name]));
        box.append(button);
    }
    const deck = document.createElement('button');
    deck.textContent = 'deck';
    deck.addEventListener('click', () => download(state.deckName, state.deck.text()));
    box.append(deck);
    const report = document.createElement('button');
    report.textContent = 'report';
    report.addEventListener('click', () => download('report.txt', state.report));
    box.append(report);
}

function cancelRun() {
    const run = state.run;
    if (!run) return;
    run.cancelled = true;
    for (const w of run.workers) w.terminate();
    if (run.driver) run.driver.terminate();
    setStatus('cancelled');
    document.body.dataset.state = 'cancelled';
}

// ---- Measured spectra ----------------------------------------------------------------------

/// Reads a measured spectrum as alphasim-spectrum does; `sideFiles` ({name: bytes}) are the
/// files dropped with it (an .mcd report beside its .asc export, an .spa_par beside its .spa).
async function readMeasured(name, bytes, sideFiles = {}) {
    const worker = checkerWorker();
    const folder = `/spectra/${Date.now()}`;
    const safe = (n) => n.replace(/[/\\]/g, '_');
    const path = `${folder}/${safe(name)}`;
    const files = { [path]: bytes };
    for (const [side, content] of Object.entries(sideFiles)) files[`${folder}/${safe(side)}`] = content;
    await worker.write(files);
    const read = await worker.call('readSpectrum', path);
    if (read.result.error !== undefined) {
        $('spectrum-info').textContent = read.result.error;
        state.measured = null;
        drawSpectrum();
        return null;
    }
    const { info, counts, calibration } = read.result;
    $('spectrum-info').textContent = info;
    state.measured = { name, bytes, sideFiles, info, calibration, edges: calibratedEdges(calibration, counts.length), values: counts };
    state.otherFiles[name] = bytes;
    drawSpectrum();
    renderFitForm();
    return info;
}

// ---- The hash interface: #example=NAME&seed=N&run=1 --------------------------------------

async function followHash() {
    const parameters = new URLSearchParams(location.hash.replace(/^#/, ''));
    if (parameters.has('seed')) $('seed').value = parameters.get('seed');
    if (parameters.has('workers')) $('workers').value = parameters.get('workers');
    if (parameters.has('example')) await loadExample(parameters.get('example'));
    if (parameters.has('decays') && state.deck) {
        const m28 = state.deck.index('M28');
        if (m28 >= 0) state.deck.records[m28].tokens[0] = parameters.get('decays');
        renderDeckForm();
        await checkAll();
    }
    if (parameters.get('run') === '1') await runSimulation();
}

// ---- Start-up ------------------------------------------------------------------------------

function setUp() {
    plot.spectrum = new SpectrumPlot($('spectrum-plot'), $('spectrum-readout'));
    plot.fit = new SpectrumPlot($('fit-plot'), $('fit-readout'));
    plot.residuals = new SpectrumPlot($('fit-residuals'), $('fit-residual-readout'), { symmetric: true, yLabel: 'deviance residual' });
    const menu = $('example-menu');
    for (const name of Object.keys(alphasimAssets.examples).sort()) {
        const option = document.createElement('option');
        option.value = name;
        option.textContent = name;
        menu.append(option);
    }
    $('workers').placeholder = String(Math.max(1, navigator.hardwareConcurrency || 1));
    menu.addEventListener('change', () => menu.value && loadExample(menu.value).catch((e) => showError(e.message)));
    $('load-deck').addEventListener('change', async (e) => {
        const [file] = await readFileInput(e.target);
        if (!file) return;
        state.deckName = file.name;
        await setDeck(decoder.decode(file.bytes), state.detector ? state.detector.text() : state.detectorText, state.detectorFileName);
        e.target.value = '';
    });
    $('load-detector').addEventListener('change', async (e) => {
        const [file] = await readFileInput(e.target);
        if (!file) return;
        state.detector = null;
        state.detectorText = decoder.decode(file.bytes);
        state.detectorFileName = file.name;
        renderDeckForm();
        await checkAll();
        e.target.value = '';
    });
    $('load-other').addEventListener('change', async (e) => {
        for (const file of await readFileInput(e.target)) state.otherFiles[file.name] = file.bytes;
        e.target.value = '';
        checkAll();
    });
    $('save-deck').addEventListener('click', () => state.deck && download(state.deckName, state.deck.text(), 'text/plain'));
    $('save-detector').addEventListener('click', () => download(detectorName(), state.detector ? state.detector.text() : state.detectorText, 'text/plain'));
    $('run').addEventListener('click', () => runSimulation());
    $('cancel').addEventListener('click', cancelRun);
    $('log-scale').addEventListener('change', (e) => {
        plot.spectrum.setLog(e.target.checked);
        plot.fit.setLog(e.target.checked);
    });
    $('scale-measured').addEventListener('change', drawSpectrum);
    const zone = $('drop-zone');
    const stop = (e) => {
        e.preventDefault();
        e.stopPropagation();
    };
    for (const type of ['dragenter', 'dragover']) zone.addEventListener(type, (e) => { stop(e); zone.classList.add('over'); });
    zone.addEventListener('dragleave', (e) => { stop(e); zone.classList.remove('over'); });
    zone.addEventListener('drop', async (e) => {
        stop(e);
        zone.classList.remove('over');
        const dropped = await Promise.all([...e.dataTransfer.files].map(async (f) => [f.name, new Uint8Array(await f.arrayBuffer())]));
        // The spectrum is the file that is not a side file of another.
        const main = dropped.find(([n]) => !/\.(mcd|spa_par)$/i.test(n)) || dropped[0];
        if (main) await readMeasured(main[0], main[1], Object.fromEntries(dropped.filter((d) => d !== main)));
    });
    // A file dropped anywhere else must not replace the page.
    window.addEventListener('dragover', (e) => e.preventDefault());
    window.addEventListener('drop', (e) => e.preventDefault());
    $('load-spectrum').addEventListener('change', async (e) => {
        const chosen = await readFileInput(e.target);
        const main = chosen.find((f) => !/\.(mcd|spa_par)$/i.test(f.name)) || chosen[0];
        const sides = Object.fromEntries(chosen.filter((f) => f !== main).map((f) => [f.name, f.bytes]));
        if (main) await readMeasured(main.name, main.bytes, sides);
        e.target.value = '';
    });
    setUpFit();
    window.addEventListener('resize', () => {
        plot.spectrum.draw();
        plot.fit.draw();
        plot.residuals.draw();
    });
    window.addEventListener('hashchange', () => followHash().catch(failHash));
    // The form names each value as the program does; the table comes from the module.
    checkerWorker().call('fieldMeanings').then(({ result }) => {
        state.meanings = result;
        renderDeckForm();
    }).catch(() => {});
    $('workers').addEventListener('change', () => state.run || prepareSpares());
    document.body.dataset.state = 'ready';
    prepareSpares();
    followHash().catch(failHash);
}

function failHash(failure) {
    showError(failure.message);
    document.body.dataset.state = 'error';
}

// Exposed for the browser test and the console.
window.alphasim = { state, loadExample, runSimulation, readMeasured, checkAll, setDeck, cancelRun, runFit, fit, renderFitForm,
    parseResultToml, showFitSummary };

window.addEventListener('DOMContentLoaded', setUp);
