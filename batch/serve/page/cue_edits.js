// The edits of the proofreading list as plain functions: each takes a list of cues
// ({start_ms, end_ms, text, ...}) and returns a new list, leaving its argument as it was, so
// that an undo is the list before. A cue edit that cannot apply returns the list unchanged.

// The lowest confidence below which a reading is marked as unsure.
export const UNSURE_BELOW = 0.9;

export function isUnsure(cue) {
  return typeof cue.confidence === 'number' && cue.confidence < UNSURE_BELOW;
}

function replaced(cues, index, ...parts) {
  return [...cues.slice(0, index), ...parts, ...cues.slice(index + 1)];
}

// The text of cue `index` set to `text`; a corrected reading counts as sure.
export function setText(cues, index, text) {
  if (!cues[index] || cues[index].text === text) return cues;
  return replaced(cues, index, {...cues[index], text, confidence: 1});
}

// Moves the start or end ('start' | 'end') of cue `index` by `deltaMs`, keeping at least
// `minMs` (one frame) of the cue, not before 0 and not across its neighbours.
export function moveEdge(cues, index, edge, deltaMs, minMs = 1) {
  const cue = cues[index];
  if (!cue || (edge !== 'start' && edge !== 'end')) return cues;
  const moved = {...cue};
  if (edge === 'start') {
    const floor = index > 0 ? cues[index - 1].end_ms : 0;
    moved.start_ms = Math.min(Math.max(cue.start_ms + deltaMs, floor, 0), cue.end_ms - minMs);
  } else {
    const ceiling = index + 1 < cues.length ? cues[index + 1].start_ms : Infinity;
    moved.end_ms = Math.max(Math.min(cue.end_ms + deltaMs, ceiling), cue.start_ms + minMs);
  }
  if (moved.start_ms === cue.start_ms && moved.end_ms === cue.end_ms) return cues;
  return replaced(cues, index, moved);
}

// Puts the start or end ('start' | 'end') of cue `index` at `ms` rounded to a whole frame of
// `frameMs`, within the bounds moveEdge keeps (a frame of the cue at least).
export function setEdge(cues, index, edge, ms, frameMs) {
  const cue = cues[index];
  if (!cue || !(frameMs > 0)) return cues;
  const snapped = Math.round(ms / frameMs) * frameMs;
  return moveEdge(cues, index, edge, snapped - (edge === 'start' ? cue.start_ms : cue.end_ms), frameMs);
}

// Splits cue `index` at `atMs` (strictly inside it) into two; the text splits at `caret` (a
// code unit offset; trimmed) when given and inside it, otherwise both halves keep the text.
export function splitCue(cues, index, atMs, caret) {
  const cue = cues[index];
  if (!cue || !(atMs > cue.start_ms && atMs < cue.end_ms)) return cues;
  let first = cue.text;
  let second = cue.text;
  if (Number.isInteger(caret) && caret > 0 && caret < cue.text.length) {
    first = cue.text.slice(0, caret).trim();
    second = cue.text.slice(caret).trim();
  }
  return replaced(cues, index, {...cue, end_ms: atMs, text: first},
                  {...cue, start_ms: atMs, text: second});
}

// Merges cue `index` with the one after it: from the first's start to the second's end, the
// texts on two lines (once when they are the same), as sure as the less sure of the two.
export function mergeWithNext(cues, index) {
  const a = cues[index];
  const b = cues[index + 1];
  if (!a || !b) return cues;
  const text = a.text === b.text ? a.text : `${a.text}\n${b.text}`;
  const confidence = Math.min(a.confidence ?? 1, b.confidence ?? 1);
  return [...cues.slice(0, index), {...a, end_ms: b.end_ms, text, confidence},
          ...cues.slice(index + 2)];
}

export function deleteCue(cues, index) {
  if (!cues[index]) return cues;
  return [...cues.slice(0, index), ...cues.slice(index + 1)];
}

// The lists before each edit, so that edits can be undone one at a time. `apply` records the
// list it replaces only when the edit changed something.
export class History {
  constructor(cues = []) {
    this.cues = cues;
    this.past = [];
  }

  apply(edit, ...args) {
    const next = edit(this.cues, ...args);
    if (next !== this.cues) {
      this.past.push(this.cues);
      this.cues = next;
      this.source = undefined;
    }
    return this.cues;
  }

  // `cues` from elsewhere (what a run has read so far) in place of the list, as one step that
  // Undo takes back. Later calls with the same `source` update that step, as long as no edit or
  // undo came between; after one, taken() is false and the list is left alone.
  take(cues, source) {
    if (!this.taken(source)) this.past.push(this.cues);
    this.cues = cues;
    this.source = source;
    return this.cues;
  }

  // Whether the list is still the one take() last gave for `source`, unedited.
  taken(source) {
    return source !== undefined && this.source === source;
  }

  // Starts over with `cues` (a saved file): nothing to undo.
  reset(cues) {
    this.cues = cues;
    this.past = [];
    this.source = undefined;
    return this.cues;
  }

  canUndo() {
    return this.past.length > 0;
  }

  undo() {
    if (this.past.length > 0) this.cues = this.past.pop();
    this.source = undefined;
    return this.cues;
  }
}

// The index of the cue shown at `ms` (start inclusive, end exclusive); -1 when none is.
// When cues overlap, the one that started last.
export function cueAt(cues, ms) {
  let found = -1;
  cues.forEach((cue, index) => {
    if (cue.start_ms <= ms && ms < cue.end_ms) found = index;
  });
  return found;
}

// Whether two texts differ by one character: one changed, added or left out.
function oneApart(a, b) {
  const x = Array.from(a);
  const y = Array.from(b);
  if (Math.abs(x.length - y.length) > 1 || a === b) return false;
  let i = 0;
  while (i < x.length && i < y.length && x[i] === y[i]) ++i;
  let j = 0;
  while (j < x.length - i && j < y.length - i && x[x.length - 1 - j] === y[y.length - 1 - j]) ++j;
  return x.length - i - j <= 1 && y.length - i - j <= 1;
}

// Why cue `index` deserves a second look, or '' when nothing says so or it was accepted: an
// unsure reading; a cue of under a third of a second (and three frames); a neighbour within a
// few frames with a text one character from its own (a misreading of the same line; numbered
// lines a pause apart are not) or with its very text (one subtitle cut in two).
export function doubtOf(cues, index, frameMs) {
  const cue = cues[index];
  if (!cue || cue.accepted) return '';
  if (isUnsure(cue)) return 'unsure reading';
  if (cue.end_ms - cue.start_ms < Math.max(333, 3 * frameMs)) return 'very short';
  for (const [other, gap] of [[cues[index - 1], cue.start_ms - (cues[index - 1]?.end_ms ?? 0)],
                              [cues[index + 1], (cues[index + 1]?.start_ms ?? 0) - cue.end_ms]]) {
    if (!other || gap > 5 * frameMs) continue;
    if (other.text === cue.text) return 'cut from the same text';
    if (oneApart(other.text, cue.text)) return 'one character from its neighbour';
  }
  return '';
}

// The first cue after `from` (going round to the start) with a doubt; -1 when none has.
export function nextDoubt(cues, from, frameMs) {
  for (let step = 1; step <= cues.length; ++step) {
    const index = (from + step) % cues.length;
    if (doubtOf(cues, index, frameMs)) return index;
  }
  return -1;
}

// Cue `index` looked at and kept as it is: no doubt is shown on it again.
export function acceptCue(cues, index) {
  if (!cues[index] || cues[index].accepted) return cues;
  return replaced(cues, index, {...cues[index], accepted: true});
}
