// worker.js: the glue of one WebAssembly instance in a web worker. The page sends requests
// ({id, op, ...}) and gets one reply per request ({id, result} or {id, error}); the instance's
// console lines come with the reply (stdout, each with the records checked so far when a deck
// is being checked) or, for standard error, as they are printed ({event: 'stderr', text}).
/* global createAlphasim */
'use strict';

let instance = null;
let lines = [];
let tracing = false;

const ready = createAlphasim({
    print: (text) => {
        lines.push(tracing ? { text, at: instance.checkedRecords() } : { text });
    },
    printErr: (text) => {
        self.postMessage({ event: 'stderr', text });
    },
}).then((module) => {
    instance = module;
});

function parentFolders(path) {
    const parts = path.split('/');
    parts.pop();
    return parts.join('/');
}

const operations = {
    // Files into the in-memory file system: {path: text or bytes}; then `cwd` becomes the
    // working directory.
    write(request) {
        for (const [path, content] of Object.entries(request.files)) {
            const folder = parentFolders(path);
            if (folder) instance.FS.mkdirTree(folder);
            instance.FS.writeFile(path, content);
        }
        if (request.cwd) {
            instance.FS.mkdirTree(request.cwd);
            instance.FS.chdir(request.cwd);
        }
        return null;
    },
    // The files of a folder (not its subfolders): {name: bytes}.
    readFolder(request) {
        const files = {};
        for (const name of instance.FS.readdir(request.folder)) {
            const path = `${request.folder}/${name}`;
            if (instance.FS.isFile(instance.FS.stat(path).mode)) files[name] = instance.FS.readFile(path);
        }
        return files;
    },
    // The same function over several argument lists, in order, in one message; it ends after
    // the first call that answers with an error.
    each(request) {
        const results = [];
        for (const args of request.argsList) {
            const result = instance[request.fn](...args);
            results.push(result);
            if (result && result.error !== undefined) break;
        }
        return results;
    },
    call(request) {
        tracing = request.fn === 'checkDeck' || request.fn === 'checkDetector';
        try {
            return instance[request.fn](...(request.args || []));
        } finally {
            tracing = false;
        }
    },
};

self.onmessage = async (message) => {
    const request = message.data;
    await ready;
    lines = [];
    try {
        const result = operations[request.op](request);
        // The arrays of the answer are given to the page, not copied (each is a copy of the
        // instance's memory of its own).
        const transfer = new Set();
        const collect = (value) => {
            if (ArrayBuffer.isView(value)) {
                transfer.add(value.buffer);
            } else if (value && typeof value === 'object') {
                Object.values(value).forEach(collect);
            }
        };
        collect(result);
        self.postMessage({ id: request.id, result, lines }, [...transfer]);
    } catch (failure) {
        self.postMessage({ id: request.id, error: String(failure && failure.message ? failure.message : failure), lines });
    }
};
