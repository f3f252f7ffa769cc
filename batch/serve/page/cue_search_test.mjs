// Find and replace over the cues, run with node --test (ctest runs them).
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {History} from './cue_edits.js';
import {findMatches, nextMatch, replaceAll, replaceOne} from './cue_search.js';

const cues = () => [
  {start_ms: 0, end_ms: 1000, text: 'Hello there, hello', confidence: 0.7},
  {start_ms: 1000, end_ms: 2000, text: '我们一起去公园', confidence: 0.95},
  {start_ms: 2000, end_ms: 3000, text: 'a.b (1+1) $1 a.b', confidence: 0.8},
  {start_ms: 3000, end_ms: 4000, text: 'İstanbul ISTANBUL\nstraße', confidence: 0.99},
];

test('matches: where each occurs, in order, in code units of the text', () => {
  const cases = [
    // [query, matchCase, expected [index, offset, length]...]
    ['hello', false, [[0, 0, 5], [0, 13, 5]]],
    ['hello', true, [[0, 13, 5]]],
    ['公园', false, [[1, 5, 2]]],
    ['a.b', false, [[2, 0, 3], [2, 13, 3]]],  // the dot is a dot, not any character
    ['(1+1)', false, [[2, 4, 5]]],
    ['$1', false, [[2, 10, 2]]],
    ['istanbul', false, [[3, 9, 8]]],   // İ folds to no plain i: only the plain capitals match
    ['e\ns', false, []],
    ['l\nstr', false, [[3, 16, 5]]],    // across the lines of one cue
    ['', false, []],
    ['missing', false, []],
  ];
  for (const [query, matchCase, expected] of cases) {
    const found = findMatches(cues(), query, matchCase).map(m => [m.index, m.offset, m.length]);
    assert.deepEqual(found, expected, `${JSON.stringify(query)} matchCase=${matchCase}`);
  }
});

test('the next match goes on from a place and round to the start', () => {
  const matches = findMatches(cues(), 'a', false);  // in cues 2 and 3
  const cases = [
    // [index, offset, expected index into matches]
    [-1, 0, 0],
    [0, 5, 0],
    [2, 0, 1],   // the match at that very place is not after it
    [2, 13, 2],
    [3, 100, 0],  // past the last: round to the first
  ];
  for (const [index, offset, expected] of cases) {
    assert.equal(nextMatch(matches, index, offset), expected, `after ${index}:${offset}`);
  }
  assert.equal(nextMatch([], 0, 0), -1);
});

test('replacing one match changes that place only, and marks the text as corrected', () => {
  const list = cues();
  const once = replaceOne(list, 'hello', 'bye', false, 0, 13);
  assert.equal(once[0].text, 'Hello there, bye');
  assert.equal(once[0].confidence, 1);
  assert.equal(once[1], list[1]);
  assert.equal(list[0].text, 'Hello there, hello', 'the list given stays as it was');
  const cases = [
    // [query, matchCase, index, offset]: no match there, so the very list comes back
    ['hello', true, 0, 0],
    ['hello', false, 0, 3],
    ['hello', false, 7, 0],
    ['', false, 0, 0],
  ];
  for (const [query, matchCase, index, offset] of cases) {
    assert.equal(replaceOne(list, query, 'x', matchCase, index, offset), list, `${query} at ${index}:${offset}`);
  }
  // The replacement is taken as it is, `$1` and `$&` included.
  assert.equal(replaceOne(list, 'a.b', '$&$1', false, 2, 0)[2].text, '$&$1 (1+1) $1 a.b');
});

test('replacing all changes every cue it occurs in, as one step Undo takes back', () => {
  const cases = [
    // [query, replacement, matchCase, expected texts of cues 0 and 2]
    ['hello', 'bye', false, ['bye there, bye', 'a.b (1+1) $1 a.b']],
    ['hello', 'bye', true, ['Hello there, bye', 'a.b (1+1) $1 a.b']],
    ['a.b', '$$', false, ['Hello there, hello', '$$ (1+1) $1 $$']],
    ['l', 'll', true, ['Hellllo there, hellllo', 'a.b (1+1) $1 a.b']],
    [' ', '', false, ['Hellothere,hello', 'a.b(1+1)$1a.b']],
  ];
  for (const [query, replacement, matchCase, [first, third]] of cases) {
    const next = replaceAll(cues(), query, replacement, matchCase);
    assert.deepEqual([next[0].text, next[2].text], [first, third], `${query} -> ${replacement}`);
  }
  const history = new History(cues());
  const before = history.cues;
  history.apply(replaceAll, 'e', 'E', true);
  assert.deepEqual(history.cues.map((c, i) => c !== before[i]), [true, false, false, true],
                   'the cues without a match are left as they were');
  assert.equal(history.cues[0].confidence, 1);
  assert.equal(history.cues[3].text, 'İstanbul ISTANBUL\nstraßE');
  history.undo();
  assert.equal(history.cues, before);
  assert.equal(history.canUndo(), false);
  // Nothing to replace: no step to undo.
  history.apply(replaceAll, 'missing', 'x', false);
  assert.equal(history.canUndo(), false);
});
