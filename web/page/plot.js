// plot.js: spectra drawn on a canvas as steps over energy: linear or log counts, zoom by
// dragging over an energy range (double-click shows everything again), and the value of each
// spectrum under the pointer.
'use strict';

class SpectrumPlot {
    /// `canvas`: where to draw; `readout`: an element that shows the values under the pointer.
    constructor(canvas, readout, options = {}) {
        this.canvas = canvas;
        this.readout = readout;
        this.series = [];
        this.log = false;
        this.zoom = null; // [low, high] keV, or null for everything
        this.symmetric = options.symmetric || false; // residuals: a y range around 0
        this.yLabel = options.yLabel || 'counts per channel';
        this.drag = null;
        this.pointer = null;
        canvas.addEventListener('mousedown', (e) => {
            this.drag = { from: this.energyAt(e), to: null };
        });
        canvas.addEventListener('mousemove', (e) => {
            this.pointer = this.energyAt(e);
            if (this.drag) this.drag.to = this.pointer;
            this.draw();
        });
        canvas.addEventListener('mouseleave', () => {
            this.pointer = null;
            this.draw();
        });
        window.addEventListener('mouseup', () => {
            if (!this.drag) return;
            const { from, to } = this.drag;
            this.drag = null;
            if (to !== null && Math.abs(to - from) > 0) this.zoom = [Math.min(from, to), Math.max(from, to)];
            this.draw();
        });
        canvas.addEventListener('dblclick', () => {
            this.zoom = null;
            this.draw();
        });
    }

    /// Each series: {name, color, edges (keV, one more than values), values}.
    setSeries(series) {
        this.series = series.filter((s) => s && s.values && s.values.length > 0);
        this.draw();
    }

    setLog(log) {
        this.log = log;
        this.draw();
    }

    frame() {
        const width = this.canvas.clientWidth || 800;
        const height = this.canvas.clientHeight || 300;
        return { width, height, left: 70, right: 12, top: 10, bottom: 36 };
    }

    range() {
        let low = Infinity;
        let high = -Infinity;
        for (const s of this.series) {
            low = Math.min(low, s.edges[0]);
            high = Math.max(high, s.edges[s.edges.length - 1]);
        }
        if (this.zoom) [low, high] = this.zoom;
        if (!(high > low)) [low, high] = [0, 1];
        return [low, high];
    }

    energyAt(event) {
        const box = this.canvas.getBoundingClientRect();
        const f = this.frame();
        const [low, high] = this.range();
        const x = event.clientX - box.left;
        return low + ((x - f.left) / (f.width - f.left - f.right)) * (high - low);
    }

    /// The index of the channel of `s` holding energy `e`, or -1.
    static channelAt(s, e) {
        let lo = 0;
        let hi = s.values.length;
        if (!(e >= s.edges[0] && e < s.edges[hi])) return -1;
        while (hi - lo > 1) {
            const mid = (lo + hi) >> 1;
            if (s.edges[mid] <= e) lo = mid;
            else hi = mid;
        }
        return lo;
    }

    draw() {
        const canvas = this.canvas;
        const f = this.frame();
        const ratio = window.devicePixelRatio || 1;
        if (canvas.width !== Math.round(f.width * ratio)) canvas.width = Math.round(f.width * ratio);
        if (canvas.height !== Math.round(f.height * ratio)) canvas.height = Math.round(f.height * ratio);
        const g = canvas.getContext('2d');
        g.setTransform(ratio, 0, 0, ratio, 0, 0);
        g.clearRect(0, 0, f.width, f.height);
        const [low, high] = this.range();
        const plotWidth = f.width - f.left - f.right;
        const plotHeight = f.height - f.top - f.bottom;

        // The value range over what is shown.
        let top = 0;
        let bottom = this.symmetric ? 0 : Infinity;
        for (const s of this.series) {
            for (let i = 0; i < s.values.length; ++i) {
                if (s.edges[i + 1] < low || s.edges[i] > high) continue;
                const v = s.values[i];
                if (!Number.isFinite(v)) continue;
                top = Math.max(top, this.symmetric ? Math.abs(v) : v);
                if (v > 0) bottom = Math.min(bottom, v);
            }
        }
        if (top <= 0) top = 1;
        const useLog = this.log && !this.symmetric;
        const logLow = Math.log10(Math.max(Math.min(bottom, 1), 0.1)) - 0.05;
        const logHigh = Math.log10(top) + 0.1;
        const yOf = (v) => {
            let fraction;
            if (this.symmetric) fraction = 0.5 + v / (2.2 * top);
            else if (useLog) fraction = v > 0 ? (Math.log10(v) - logLow) / (logHigh - logLow) : 0;
            else fraction = v / (1.05 * top);
            return f.top + plotHeight * (1 - Math.min(Math.max(fraction, 0), 1));
        };
        const xOf = (e) => f.left + ((e - low) / (high - low)) * plotWidth;

        // Axes, ticks and labels.
        g.strokeStyle = '#888';
        g.fillStyle = '#333';
        g.font = '11px sans-serif';
        g.strokeRect(f.left, f.top, plotWidth, plotHeight);
        const step = niceStep((high - low) / 8);
        g.textAlign = 'center';
        for (let e = Math.ceil(low / step) * step; e <= high; e += step) {
            const x = xOf(e);
            g.beginPath();
            g.moveTo(x, f.top + plotHeight);
            g.lineTo(x, f.top + plotHeight + 4);
            g.stroke();
            g.fillText(formatTick(e), x, f.top + plotHeight + 15);
        }
        g.fillText('energy (keV)', f.left + plotWidth / 2, f.height - 4);
        g.textAlign = 'right';
        const yTicks = [];
        if (useLog) {
            for (let p = Math.ceil(logLow); p <= logHigh; ++p) yTicks.push(10 ** p);
        } else if (this.symmetric) {
            const s = niceStep(top / 2);
            for (let v = -Math.floor(top / s) * s; v <= top; v += s) yTicks.push(v);
        } else {
            const s = niceStep(top / 5);
            for (let v = 0; v <= top * 1.05; v += s) yTicks.push(v);
        }
        for (const v of yTicks) {
            const y = yOf(v);
            g.beginPath();
            g.moveTo(f.left - 4, y);
            g.lineTo(f.left, y);
            g.stroke();
            g.fillText(formatTick(v), f.left - 6, y + 4);
        }
        g.save();
        g.translate(12, f.top + plotHeight / 2);
        g.rotate(-Math.PI / 2);
        g.textAlign = 'center';
        g.fillText(this.yLabel + (useLog ? ' (log)' : ''), 0, 0);
        g.restore();

        // The spectra as steps, clipped to the frame.
        g.save();
        g.beginPath();
        g.rect(f.left, f.top, plotWidth, plotHeight);
        g.clip();
        for (const s of this.series) {
            g.strokeStyle = s.color;
            g.lineWidth = 1.2;
            g.beginPath();
            let started = false;
            for (let i = 0; i < s.values.length; ++i) {
                if (s.edges[i + 1] < low || s.edges[i] > high) continue;
                const y = yOf(s.values[i]);
                if (!started) {
                    g.moveTo(xOf(s.edges[i]), y);
                    started = true;
                } else {
                    g.lineTo(xOf(s.edges[i]), y);
                }
                g.lineTo(xOf(s.edges[i + 1]), y);
            }
            g.stroke();
        }
        if (this.drag && this.drag.to !== null) {
            g.fillStyle = 'rgba(60, 120, 200, 0.15)';
            const a = xOf(this.drag.from);
            const b = xOf(this.drag.to);
            g.fillRect(Math.min(a, b), f.top, Math.abs(b - a), plotHeight);
        }
        if (this.pointer !== null) {
            g.strokeStyle = 'rgba(0,0,0,0.3)';
            g.beginPath();
            g.moveTo(xOf(this.pointer), f.top);
            g.lineTo(xOf(this.pointer), f.top + plotHeight);
            g.stroke();
        }
        g.restore();

        // The legend, and the values under the pointer.
        if (this.readout) {
            const parts = [];
            if (this.pointer !== null) parts.push(`${this.pointer.toFixed(1)} keV`);
            for (const s of this.series) {
                let text = s.name;
                if (this.pointer !== null) {
                    const k = SpectrumPlot.channelAt(s, this.pointer);
                    text += k >= 0 ? `: ${formatValue(s.values[k])} (channel ${k}, ${s.edges[k].toFixed(2)} to ${s.edges[k + 1].toFixed(2)} keV)` : ': -';
                }
                parts.push(`<span style="color:${s.color}">■</span> ${text}`);
            }
            this.readout.innerHTML = parts.join(' &nbsp; ');
        }
    }
}

function niceStep(rough) {
    if (!(rough > 0)) return 1;
    const power = 10 ** Math.floor(Math.log10(rough));
    const m = rough / power;
    return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * power;
}

function formatTick(v) {
    if (v === 0) return '0';
    const a = Math.abs(v);
    if (a >= 1e5 || a < 1e-3) return v.toExponential(0);
    return String(Math.round(v * 1000) / 1000);
}

function formatValue(v) {
    return Number.isInteger(v) ? String(v) : v.toPrecision(5);
}

if (typeof module !== 'undefined') module.exports = { SpectrumPlot };
