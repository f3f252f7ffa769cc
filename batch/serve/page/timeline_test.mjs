// How far the timeline zooms out, run with node --test.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {fitZoom} from './timeline.js';

test('zooms out until the whole video fits the strip, by powers of two', () => {
  const cases = [
    // [strip width in pixels, video length in ms, zoom]
    [1000, 45 * 60000, 1 / 128],  // a 45-minute episode: 843 pixels
    [1000, 90 * 60000, 1 / 256],  // a film
    [1000, 10000, 2],             // ten seconds fit at 80 pixels a second
    [1000, 25000, 1],
    [0, 60000, 1],                // a strip not laid out yet
  ];
  for (const [width, ms, zoom] of cases) assert.equal(fitZoom(width, ms), zoom, `${width} px, ${ms} ms`);
});
