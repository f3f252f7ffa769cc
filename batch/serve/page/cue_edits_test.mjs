// The cue edits of the page, run with node --test (ctest runs them).
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {acceptCue, cueAt, deleteCue, doubtOf, History, isUnsure, mergeWithNext, moveEdge, nextDoubt, setEdge, setText,
        splitCue} from './cue_edits.js';

const cues = () => [
  {start_ms: 0, end_ms: 1000, text: '第一句', confidence: 0.95},
  {start_ms: 1500, end_ms: 3000, text: 'two words', confidence: 0.6},
  {start_ms: 3000, end_ms: 4000, text: 'last', confidence: 1},
];

test('edits leave the list they were given as it was', () => {
  const list = cues();
  const copy = structuredClone(list);
  for (const edit of [l => setText(l, 0, 'x'), l => moveEdge(l, 1, 'end', -40),
                      l => splitCue(l, 1, 2000, 3), l => mergeWithNext(l, 0), l => deleteCue(l, 2)]) {
    assert.notEqual(edit(list), list);
    assert.deepEqual(list, copy);
  }
});

test('moving an edge stays within the cue, its neighbours and zero', () => {
  const cases = [
    // [index, edge, delta, expected start, expected end]
    [1, 'start', -40, 1460, 3000],
    [1, 'start', -1000, 1000, 3000],  // not before the end of the cue before
    [0, 'start', -40, 0, 1000],        // not before zero: unchanged
    [1, 'end', 40, 1500, 3000],        // not across the next cue: unchanged
    [1, 'end', -40, 1500, 2960],
    [1, 'end', -5000, 1500, 1540],     // at least one frame (40 ms) long
    [2, 'end', 40, 3000, 4040],
  ];
  for (const [index, edge, delta, start, end] of cases) {
    const moved = moveEdge(cues(), index, edge, delta, 40)[index];
    assert.deepEqual([moved.start_ms, moved.end_ms], [start, end], `${index} ${edge} ${delta}`);
  }
  const list = cues();
  assert.equal(moveEdge(list, 0, 'start', -40), list);
  assert.equal(moveEdge(list, 9, 'end', 40), list);
  assert.equal(moveEdge(list, 0, 'middle', 40), list);
});

test('a split cuts the time, and the text at the caret', () => {
  const split = splitCue(cues(), 1, 2200, 3);
  assert.equal(split.length, 4);
  assert.deepEqual(split.slice(1, 3).map(c => [c.start_ms, c.end_ms, c.text]),
                   [[1500, 2200, 'two'], [2200, 3000, 'words']]);
  const whole = splitCue(cues(), 1, 2200);
  assert.deepEqual(whole.slice(1, 3).map(c => c.text), ['two words', 'two words']);
  const list = cues();
  assert.equal(splitCue(list, 1, 1500), list);  // not inside
  assert.equal(splitCue(list, 1, 3000), list);
});

test('a merge spans both cues and keeps the lower confidence', () => {
  const merged = mergeWithNext(cues(), 0);
  assert.equal(merged.length, 2);
  assert.deepEqual(merged[0], {start_ms: 0, end_ms: 3000, text: '第一句\ntwo words', confidence: 0.6});
  const same = mergeWithNext([{start_ms: 0, end_ms: 1, text: 'a'}, {start_ms: 1, end_ms: 2, text: 'a'}], 0);
  assert.deepEqual(same, [{start_ms: 0, end_ms: 2, text: 'a', confidence: 1}]);
  const list = cues();
  assert.equal(mergeWithNext(list, 2), list);  // nothing after the last
});

test('a corrected reading is no longer unsure', () => {
  const list = cues();
  assert.equal(isUnsure(list[1]), true);
  assert.equal(isUnsure(list[0]), false);
  assert.equal(isUnsure({start_ms: 0, end_ms: 1, text: 'from a file'}), false);
  const fixed = setText(list, 1, 'two birds');
  assert.equal(isUnsure(fixed[1]), false);
  assert.equal(setText(list, 1, 'two words'), list);
});

test('undo walks back one edit at a time, and edits that change nothing are not recorded', () => {
  const history = new History(cues());
  const start = history.cues;
  history.apply(setText, 0, 'first');
  history.apply(moveEdge, 0, 'start', -40);  // changes nothing
  history.apply(mergeWithNext, 1);
  history.apply(deleteCue, 0);
  assert.deepEqual(history.cues.map(c => c.text), ['two words\nlast']);
  history.undo();
  assert.deepEqual(history.cues.map(c => c.text), ['first', 'two words\nlast']);
  history.undo();
  history.undo();
  assert.equal(history.cues, start);
  assert.equal(history.canUndo(), false);
  assert.equal(history.undo(), start);
  history.apply(deleteCue, 0);
  history.reset([]);
  assert.equal(history.canUndo(), false);
});

test("a run's readings replace the list as one undoable step, and never over an edit", () => {
  const history = new History(cues());
  const mine = history.cues;
  const read = n => Array.from({length: n}, (_, i) => ({start_ms: i * 1000, end_ms: i * 1000 + 500, text: `r${i}`}));
  // [what is done, texts after it, whether the run's step still holds]
  const steps = [
    [() => history.take(read(1), 'run 7'), ['r0'], true],
    [() => history.take(read(2), 'run 7'), ['r0', 'r1'], true],
    [() => history.apply(setText, 1, 'mine'), ['r0', 'mine'], false],
    [() => history.taken('run 7') && history.take(read(3), 'run 7'), ['r0', 'mine'], false],
    [() => history.undo(), ['r0', 'r1'], false],
    [() => history.undo(), mine.map(c => c.text), false],
    [() => history.take(read(1), 'run 8'), ['r0'], true],
    [() => history.undo(), mine.map(c => c.text), false],
  ];
  for (const [step, texts, taken] of steps) {
    step();
    assert.deepEqual(history.cues.map(c => c.text), texts);
    assert.equal(history.taken('run 7') || history.taken('run 8'), taken);
  }
  assert.equal(history.cues, mine);
});

test('the cue shown at a time', () => {
  const list = [...cues(), {start_ms: 3500, end_ms: 5000, text: 'over the last'}];
  // [ms, index of the cue shown]
  const cases = [[0, 0], [999, 0], [1000, -1], [1499, -1], [1500, 1], [3000, 2], [3600, 3],
                 [4500, 3], [5000, -1]];
  for (const [ms, index] of cases) assert.equal(cueAt(list, ms), index, `at ${ms} ms`);
  assert.equal(cueAt([], 0), -1);
});

test('an edge dragged to a time lands on a whole frame, within the bounds of moving it', () => {
  const list = cues();
  // [index, edge, ms, expected start, expected end]
  const cases = [
    [1, 'end', 2713, 1500, 2720],
    [1, 'start', 1479.9, 1480, 3000],
    [1, 'start', 900, 1000, 3000],    // not before the end of the cue before
    [1, 'end', 3500, 1500, 3000],     // not across the next cue: unchanged
    [1, 'end', 1000, 1500, 1540],     // a frame of the cue at least
    [0, 'start', -200, 0, 1000],      // not before zero: unchanged
  ];
  for (const [index, edge, ms, start, end] of cases) {
    const moved = setEdge(list, index, edge, ms, 40)[index];
    assert.deepEqual([moved.start_ms, moved.end_ms], [start, end], `${edge} of ${index} to ${ms}`);
  }
  assert.equal(setEdge(list, 1, 'end', 3000, 40), list);
});

test('the cues to look at again, and the way from one to the next', () => {
  const cue = (start, end, text, confidence = 1) => ({start_ms: start, end_ms: end, text, confidence});
  const list = [
    cue(0, 1000, '今天天气很好'),
    cue(1040, 2500, '今天天气很好吗'),   // one character more than the one a frame before
    cue(3000, 4000, 'fine', 0.5),       // unsure
    cue(4500, 4700, 'short'),           // very short
    cue(5000, 6000, 'again'),
    cue(6080, 7000, 'again'),           // the same text two frames later
    cue(8000, 9000, 'apart'),
    cue(9500, 10500, 'a world apart'),
    cue(11000, 12000, '第一句'),
    cue(12500, 13500, '第二句'),         // numbered lines a pause apart
  ];
  const doubts = list.map((_, index) => doubtOf(list, index, 40));
  assert.deepEqual(doubts, ['one character from its neighbour', 'one character from its neighbour',
                            'unsure reading', 'very short', 'cut from the same text',
                            'cut from the same text', '', '', '', '']);
  // [from, the next doubtful one]
  for (const [from, next] of [[-1, 0], [0, 1], [5, 0], [6, 0], [9, 0]]) {
    assert.equal(nextDoubt(list, from, 40), next, `after ${from}`);
  }
  const accepted = acceptCue(list, 2);
  assert.equal(doubtOf(accepted, 2, 40), '');
  assert.equal(nextDoubt(accepted, 1, 40), 3);
  assert.equal(acceptCue(accepted, 2), accepted);
  assert.equal(nextDoubt([cue(0, 1000, 'sure')], -1, 40), -1);
});
