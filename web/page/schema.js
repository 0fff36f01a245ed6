// schema.js: what each record of the deck and of the detector file means to a person: its
// group, title, fields with units, and when it applies. The program's own reader (in the
// WebAssembly module) decides what is read and whether it is right; this only names and
// arranges the records for the form.
'use strict';

const deckGroups = [
    { id: 'run', title: 'Nuclide and run' },
    { id: 'source', title: 'Source' },
    { id: 'particles', title: 'Particles' },
    { id: 'layers', title: 'Absorbing layers' },
    { id: 'detector', title: 'Detector' },
    { id: 'coincidences', title: 'Coincident electrons and photons' },
    { id: 'backing', title: 'Backing plate' },
    { id: 'estimate', title: 'Solid-angle estimate' },
];

// A field: [name, unit, kind hint]. Kinds: 'answer' (a letter), 'text', 'integer', 'real'.
function fields(...list) {
    return list.map(([name, unit, kind, help]) => ({ name, unit: unit || '', kind: kind || 'real', help: help || '' }));
}

const yesAnswer = (token) => /^['"]?[yY]/.test(token || '');
const lowerYes = (token) => /^['"]?y/.test(token || '');

// Records by label. `when(deck)` says whether the record applies; `deck.token(label, i)` gives
// a field's text as the deck holds it.
const deckRecords = {
    E1: { group: 'estimate', title: 'Make a solid-angle estimate first', fields: fields(['answer', 'y/n', 'answer']) },
    E2: { group: 'estimate', title: 'Source of the estimate', fields: fields(['point source', 'y = point, n = disc', 'answer']) },
    'E3 point': { group: 'estimate', title: 'Point source position', fields: fields(['pointX', 'mm'], ['pointY', 'mm']) },
    'E3 disc': {
        group: 'estimate',
        title: 'Disc source and detector',
        fields: fields(['sourceRadius', 'mm'], ['sourceOffset', 'mm'], ['detRadius', 'mm'], ['sdd', 'mm']),
    },
    E4: { group: 'estimate', title: 'Detector of the estimate', fields: fields(['detRadius', 'mm'], ['sdd', 'mm']) },
    E5: { group: 'estimate', title: 'Target relative error', fields: fields(['targetRelError', '%']) },
    M1: { group: 'run', title: 'Run the simulation', fields: fields(['answer', 'y/n', 'answer']) },
    M2: { group: 'detector', title: 'Source-detector distance', fields: fields(['sdd', 'mm']) },
    M3: { group: 'run', title: 'Nuclide library file', fields: fields(['libraryFileName', '', 'text']) },
    M4: { group: 'run', title: 'Nuclide', fields: fields(['nuclideName', 'e.g. Am-241, or dummy', 'text']) },
    M5: { group: 'run', title: 'Alpha energy', fields: fields(['alphaEnergy', 'MeV', 'real', 'a library nuclide takes its highest alpha line instead']) },
    M6: { group: 'particles', title: 'Particle shape', fields: fields(['particleShape', 'b = sphere, e = ellipsoid', 'answer']) },
    'M7 sphere': { group: 'particles', title: 'Particle diameter', fields: fields(['diameter', 'µm']) },
    'M7 ellipsoid': {
        group: 'particles',
        title: 'Ellipsoid semi-axes',
        fields: fields(['semiAxisA', 'µm'], ['semiAxisB', 'µm'], ['semiAxisC', 'µm']),
    },
    M8: {
        group: 'particles',
        title: 'Activity on a spherical shell',
        fields: fields(['sphericalShell', 'y (lower case) = yes', 'answer']),
        when: (d) => d.token('M6', 0) === 'b',
    },
    M9: { group: 'particles', title: 'Particle material: elements', fields: fields(['elementCount', '', 'integer']), material: 'particle' },
    M10: {
        group: 'particles',
        title: 'Particle material',
        fields: fields(['density', 'g/cm3'], ['thickness', 'µm'], ['thicknessFluctuation', 'µm']),
    },
    M11: { group: 'particles', title: 'Particle element', element: true },
    M12: { group: 'run', title: 'Spectrum channel width', fields: fields(['binWidth', 'keV']) },
    M13: { group: 'source', title: 'Source material: elements', fields: fields(['elementCount', '', 'integer']), material: 'source' },
    M14: {
        group: 'source',
        title: 'Source layer',
        fields: fields(['density', 'g/cm3'], ['thickness', 'µm (0 = surface deposit)'], ['thicknessFluctuation', 'µm']),
    },
    M15: { group: 'source', title: 'Source element', element: true },
    M16: { group: 'source', title: 'Convex source', fields: fields(['convexSource', 'y/n', 'answer']) },
    M17: {
        group: 'source',
        title: 'Convex source thickness',
        fields: fields(['convexCentralThickness', 'µm'], ['convexSideThickness', 'µm']),
        when: (d) => yesAnswer(d.token('M16', 0)),
    },
    M18: { group: 'source', title: 'Exponential depth distribution', fields: fields(['expDepth', 'y/n', 'answer']) },
    M19: {
        group: 'source',
        title: 'Exponential depth profile',
        fields: fields(['expFraction', '0 to 1'], ['expHalfDepth', 'µm']),
        when: (d) => yesAnswer(d.token('M18', 0)),
    },
    M20: { group: 'layers', title: 'Number of absorbing layers', fields: fields(['layerCount', '', 'integer']) },
    'M21 count': { group: 'layers', title: 'Layer: elements', fields: fields(['elementCount', '', 'integer']), material: 'layer' },
    'M21 material': {
        group: 'layers',
        title: 'Layer',
        fields: fields(['density', 'g/cm3'], ['thickness', 'µm (mm below 0.01 g/cm3)'], ['thicknessFluctuation', 'µm']),
    },
    'M21 element': { group: 'layers', title: 'Layer element', element: true },
    M22: {
        group: 'source',
        title: 'Spread the decays over the source as separate particles',
        fields: fields(['distributeDecays', 'y/n', 'answer']),
    },
    M23: { group: 'source', title: 'Source radius', fields: fields(['sourceRadius', 'mm']) },
    M24: { group: 'particles', title: 'Log-normal particle sizes', fields: fields(['lognormalSizes', 'y/n', 'answer']) },
    M25: {
        group: 'particles',
        title: 'Size distribution',
        fields: fields(['meanDiameter', 'µm'], ['gstd', '≥ 1']),
        when: (d) => yesAnswer(d.token('M24', 0)),
    },
    M26: {
        group: 'particles',
        title: 'Cut-off diameter',
        fields: fields(['cutoffDiameter', 'µm']),
        when: (d) => yesAnswer(d.token('M24', 0)),
    },
    M27: {
        group: 'source',
        title: 'Position of the single particle',
        fields: fields(['particleX', 'mm'], ['particleY', 'mm']),
        when: (d) => !yesAnswer(d.token('M22', 0)),
    },
    M28: { group: 'run', title: 'Number of decays', fields: fields(['totalDecays', '', 'integer']) },
    M29: { group: 'run', title: 'Emission into the detector cone only', fields: fields(['emissionToCone', 'y (lower case) = yes', 'answer']) },
    M30: { group: 'run', title: 'Energy-loss straggling', fields: fields(['straggling', '> 0 = on']) },
    M31: { group: 'run', title: 'Integration step', fields: fields(['integrationStep', 'µm']) },
    M32: { group: 'coincidences', title: 'Follow coincident electrons and photons', fields: fields(['coincidences', 'y/n', 'answer']) },
    M33: {
        group: 'coincidences',
        title: 'Print emission tables',
        fields: fields(['printEmissionTables', '1 = yes', 'integer']),
        when: (d) => yesAnswer(d.token('M32', 0)),
    },
    M34: { group: 'backing', title: 'Backing plate', fields: fields(['backingPlate', 'y (lower case) = yes', 'answer']) },
    M35: {
        group: 'backing',
        title: 'Backing material: elements',
        fields: fields(['elementCount', '', 'integer']),
        material: 'backing',
        when: (d) => backingUsed(d),
    },
    M36: {
        group: 'backing',
        title: 'Backing material',
        fields: fields(['density', 'g/cm3'], ['thickness', 'µm']),
        when: (d) => backingUsed(d),
    },
    M37: { group: 'backing', title: 'Backing element', element: true, when: (d) => backingUsed(d) },
    M38: {
        group: 'coincidences',
        title: 'Electron start and tracking',
        fields: fields(['parallelBeam', '1 = along the axis', 'integer'], ['fullTracking', '1 = tracking.dat', 'integer']),
        when: (d) => yesAnswer(d.token('M32', 0)),
    },
    M39: {
        group: 'coincidences',
        title: 'Linear dead-layer model',
        fields: fields(['deadLayerLinear', '1 = yes', 'integer']),
        when: (d) => yesAnswer(d.token('M32', 0)),
    },
    M40: { group: 'coincidences', title: 'Print the angular slot table', fields: fields(['printAngleSlots', '1 = yes', 'integer']) },
    M41: {
        group: 'coincidences',
        title: 'Electron screening model',
        fields: fields(['screeningModel', '1, 2 or 3', 'integer']),
        when: (d) => yesAnswer(d.token('M32', 0)),
    },
    M42: { group: 'backing', title: 'Alpha tracking in the backing', fields: fields(['alphaTracking', '1 = yes', 'integer']) },
    M43: { group: 'run', title: 'Unused value', fields: fields(['unused value', 'read and ignored', 'integer']) },
    M44: { group: 'detector', title: 'Detector file', fields: fields(['detectorFileName', '', 'text']) },
    M45: { group: 'coincidences', title: 'Coincidence summary file', fields: fields(['summaryFileName', '', 'text']) },
    L1: { group: 'run', title: 'List the spectrum on the console', fields: fields(['answer', 'y/n', 'answer']) },
    L2: { group: 'run', title: 'Write result.phd, results.dat, position.dat', fields: fields(['answer', 'y/n', 'answer']) },
};

function backingUsed(d) {
    return lowerYes(d.token('M34', 0)) || /^\+?0*1$/.test(d.token('M42', 0) || '');
}

const elementFields = fields(['z', '', 'integer'], ['a', '', 'integer'], ['fraction', 'atoms']);

const detectorRecords = {
    1: { title: 'Detector name', fields: fields(['detectorName', '', 'text']) },
    2: { title: 'Radius of the sensitive area', fields: fields(['detRadius', 'mm']) },
    3: { title: 'Resolution (FWHM)', fields: fields(['detFwhm', 'keV']) },
    4: { title: 'Low-energy tail widths', fields: fields(['lambda1', 'keV'], ['lambda2', 'keV'], ['lambda3', 'keV']) },
    5: {
        title: 'Tail fractions',
        fields: fields(['totalFraction', ''], ['slowFraction', 'against lambda2'], ['slowestFraction', 'against lambda2']),
    },
    6: { title: 'Dead layer', fields: fields(['detDeadLayer', 'µm']) },
    7: { title: 'Detector element', fields: fields(['detZ', '', 'integer'], ['detA', '', 'integer']) },
    8: { title: 'Thickness of the sensitive volume', fields: fields(['detThick', 'µm']) },
};

/// The schema key of a record label as the reader names it ("M11 (particle element 2)",
/// "M21 (layer 1 material)", "E3" of either form).
function schemaKey(label, fieldCount) {
    const repeated = /^(M\d+) \((.*)\)$/.exec(label);
    if (repeated) {
        const [, record, what] = repeated;
        if (record === 'M21') {
            if (/element count$/.test(what)) return 'M21 count';
            if (/material$/.test(what)) return 'M21 material';
            return 'M21 element';
        }
        return record;
    }
    if (label === 'E3') return fieldCount === 2 ? 'E3 point' : 'E3 disc';
    if (label === 'M7') return fieldCount === 1 ? 'M7 sphere' : 'M7 ellipsoid';
    return label;
}

// Text of the records a change of structure adds: a new element, layer, estimate block or M7
// form. Each line carries its label as the shipped decks do.
const newRecordText = {
    element: (record, owner) => `14 28 1            ${record}  ${owner} element`,
    layerCount: (k) => `0                  M21  layer ${k}: elements`,
    layerMaterial: (k) => `1.0 0 0            M21  layer ${k} density (g/cm3), thickness (um), fluctuation (um)`,
    E2: 'y                  E2   point source',
    'E3 point': '0 0                E3   point source position x, y (mm)',
    'E3 disc': '1 0 10 10          E3   source radius, offset, detector radius, distance (mm)',
    E4: '10 10              E4   detector radius, source-detector distance (mm)',
    E5: '1                  E5   target relative error (%)',
};

if (typeof module !== 'undefined') {
    module.exports = { deckGroups, deckRecords, detectorRecords, elementFields, schemaKey, newRecordText, yesAnswer };
}
