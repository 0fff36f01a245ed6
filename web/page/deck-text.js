// deck-text.js: a deck or detector file as the text it is, cut into its records by the places
// the program's reader reports. A record nobody changed is written back exactly as it was read
// (comments, spacing, continuation lines and all); a changed record is written on one line, its
// values followed by its comment at the comment's old column. So loading a file and saving it
// gives the same text, and a changed value changes only its own record's line.
'use strict';

/// The values of a record as they stand in a line: blanks between them, commas when one is
/// empty (an empty value keeps the field's current value), a slash for empties at the end.
function valuesText(tokens) {
    let last = tokens.length;
    while (last > 0 && tokens[last - 1] === '') --last;
    const kept = tokens.slice(0, last);
    let text = kept.some((t) => t === '') ? kept.join(',') : kept.join(' ');
    if (last < tokens.length) text += text ? ' /' : '/';
    return text;
}

/// A text value as the reader takes it: quoted when it holds a blank, comma, slash or quote.
function quoteText(value) {
    if (value === '' || /^(['"]).*\1$/.test(value) || !/[\s,/'"]/.test(value)) return value;
    return `'${value.replace(/'/g, "''")}'`;
}

class RecordText {
    constructor(label, lines, tokens, kinds, firstValueLine, comment, commentColumn) {
        this.label = label;
        this.lines = lines; // the record's text lines as read
        this.original = tokens.slice();
        this.tokens = tokens.slice();
        this.kinds = kinds;
        this.firstValueLine = firstValueLine; // index into lines of the line holding the first value
        this.comment = comment;
        this.commentColumn = commentColumn;
    }

    /// A record made by the page (a new element or layer): its own line.
    static made(label, line, kinds) {
        const record = RecordText.fromLine(label, line, kinds);
        record.lines = [line];
        return record;
    }

    /// A record of one line split into values and comment by blanks (for lines the page writes).
    static fromLine(label, line, kinds) {
        const words = line.split(/\s+/).filter((w) => w);
        const tokens = words.slice(0, kinds.length);
        const valuesEnd = line.indexOf(tokens[tokens.length - 1]) + tokens[tokens.length - 1].length;
        const rest = line.slice(valuesEnd);
        const comment = rest.trim();
        const commentColumn = comment ? valuesEnd + rest.indexOf(comment) : 0;
        return new RecordText(label, [line], tokens, kinds, 0, comment, commentColumn);
    }

    get changed() {
        return this.tokens.length !== this.original.length || this.tokens.some((t, i) => t !== this.original[i]);
    }

    text() {
        if (!this.changed) return this.lines.join('\n');
        const values = valuesText(this.tokens);
        let line = values;
        if (this.comment) line += ' '.repeat(Math.max(1, this.commentColumn - values.length)) + this.comment;
        // Lines before the first value (blank lines the reader skipped) stay.
        return this.lines.slice(0, this.firstValueLine).concat([line]).join('\n');
    }
}

class RecordedText {
    /// `text` cut into the records of `places` (as checkDeck reports them: label, lastLine and
    /// the place of each value). What follows the last record read stays as it is.
    constructor(text, places) {
        const lines = text.split('\n');
        this.records = [];
        let next = 0; // index of the first line of the next record
        for (const place of places) {
            const end = Math.max(place.lastLine, next); // exclusive index of lines after the record
            const own = lines.slice(next, end);
            // A repeat (3*0.5) stands for its value in each field it fills.
            const tokens = place.fields.map((f) => {
                const token = f.line > 0 && f.length > 0 ? lines[f.line - 1].substr(f.column, f.length) : '';
                const repeat = f.single ? null : /^\d+\*(.*)$/.exec(token);
                return repeat ? repeat[1] : token;
            });
            const kinds = place.fields.map((f) => f.kind);
            const valueLines = place.fields.filter((f) => f.line > 0).map((f) => f.line - 1 - next);
            const firstValueLine = valueLines.length ? Math.max(0, Math.min(...valueLines)) : Math.max(0, own.length - 1);
            // The comment: what stands after the last value on the record's last line.
            let comment = '';
            let commentColumn = 0;
            const last = place.fields[place.fields.length - 1];
            if (last && last.line === place.lastLine && last.length > 0) {
                const rest = lines[last.line - 1].slice(last.column + last.length);
                comment = rest.trim();
                commentColumn = comment ? last.column + last.length + rest.indexOf(comment) : 0;
            }
            this.records.push(new RecordText(place.label, own, tokens, kinds, firstValueLine, comment, commentColumn));
            next = end;
        }
        this.rest = lines.slice(next);
    }

    text() {
        return this.records.map((r) => r.text()).concat(this.rest).join('\n');
    }

    /// Whether the records match `places` label for label (the structure is the same).
    sameRecords(places) {
        return places.length === this.records.length && places.every((p, i) => p.label === this.records[i].label);
    }

    index(label) {
        return this.records.findIndex((r) => r.label === label);
    }

    token(label, field) {
        const record = this.records.find((r) => r.label === label);
        return record ? record.tokens[field] : undefined;
    }

    /// Replaces the records from `start` (inclusive) to `end` (exclusive) with `records`.
    splice(start, end, records) {
        this.records.splice(start, end - start, ...records);
    }
}

if (typeof module !== 'undefined') module.exports = { RecordedText, RecordText, valuesText, quoteText };
