// Runs the native libm_compare for a function and the WebAssembly one beside it, and prints
// every input where they differ: "input native page" (bits in hex; the first million), then a
// count on stderr.
//   node compare.js NATIVE_PROGRAM WASM_MODULE FUNCTION
// WASM_MODULE is libm_compare built with emcc (with or without src/web/glibc_math.cpp).
'use strict';
const { spawn } = require('child_process');

const [nativeProgram, wasmModule, name] = process.argv.slice(2);
const Module = require(require('path').resolve(wasmModule));
Module.onRuntimeInitialized = () => {
    const number = Module.ccall('functionNumber', 'number', ['string'], [name]);
    if (number < 0) throw new Error(`unknown function ${name}`);
    const block = 1 << 16;
    const out = Module._malloc(block * 4);
    const child = spawn(require('path').resolve(nativeProgram), [name], { stdio: ['ignore', 'pipe', 'inherit'] });
    let pending = Buffer.alloc(0);
    let first = 0;
    let differ = 0;
    const lines = [];
    const hex = (v) => v.toString(16).padStart(8, '0');
    child.stdout.on('data', (chunk) => {
        pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
        while (pending.length >= block * 4) {
            const native = new Uint32Array(pending.buffer.slice(pending.byteOffset, pending.byteOffset + block * 4));
            Module._fill(number, first, block, out);
            const page = Module.HEAPU32.subarray(out >> 2, (out >> 2) + block);
            for (let i = 0; i < block; ++i) {
                if (native[i] !== page[i]) {
                    differ += 1;
                    // The first million are listed (27 MB); the rest only counted.
                    if (differ <= 1000000) lines.push(`${hex(first + i)} ${hex(native[i])} ${hex(page[i])}\n`);
                }
            }
            if (lines.length > 4096) process.stdout.write(lines.splice(0).join(''));
            first += block;
            pending = pending.subarray(block * 4);
        }
    });
    child.on('close', (code) => {
        process.stdout.write(lines.join(''));
        if (code !== 0 || first !== 2 ** 32) throw new Error(`the native side stopped (${code}) at ${first}`);
        process.stderr.write(`${name}: ${differ} of 4294967296 inputs differ from the native ${name}\n`);
    });
};
