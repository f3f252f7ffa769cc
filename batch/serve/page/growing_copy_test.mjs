// Where the page feeds a copy being made from, for the time sought.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {clock, fragmentFor} from './growing_copy.js';

// A copy with fragments each 2 s, the first 8 s made (its key frames' decode times start a
// frame before the pictures, as ffmpeg writes them).
const growing = {fragments: [[0, 1340], [1.96, 90000], [3.96, 180000], [5.96, 270000]]};

test('feeds from the fragment holding the time sought, or says none made holds it', () => {
  const cases = [
    // [seconds sought, copy whole, byte fed from]
    [0, false, 1340],
    [1.5, false, 1340],
    [1.96, false, 90000],
    [2, false, 90000],
    [5.5, false, 180000],
    [5.96, false, 270000],  // the last fragment's first picture: it is made whole
    [6.5, false, null],     // the last fragment made may not hold it: the next may
    [6.5, true, 270000],
    [40, true, 270000],
  ];
  for (const [seconds, whole, byte] of cases) {
    assert.equal(fragmentFor(growing, seconds, whole), byte, `${seconds} s, whole: ${whole}`);
  }
  assert.equal(fragmentFor({fragments: []}, 3, false), null);
});

test('tells times as minutes and seconds', () => {
  assert.deepEqual([0, 9.9, 61, 2700].map(clock), ['0:00', '0:09', '1:01', '45:00']);
});
