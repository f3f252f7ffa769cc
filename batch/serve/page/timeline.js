// The timeline under the picture: each cue a block over time, a row for each band it was read
// in, and a line at the time shown. Clicking the strip seeks there; dragging a block's start
// or end edge moves that boundary (the caller snaps it to a frame). It draws and reports; the
// cues themselves are the caller's.

// Pixels per second at zoom 1; each zoom step doubles or halves it.
const BASE_PX_PER_SECOND = 40;

// The zoom at which `durationMs` fills `widthPx` pixels: a power of two, the largest that fits
// (1 for a strip not laid out yet).
export function fitZoom(widthPx, durationMs) {
  if (!(widthPx > 0)) return 1;
  const fits = widthPx / Math.max(1, (BASE_PX_PER_SECOND * durationMs) / 1000);
  return 2 ** Math.floor(Math.log2(fits));
}

// Draws `cues` ({start_ms, end_ms, text, band}) over `durationMs` into `strip` at `zoom`, with
// the line at `ms`. `onSeek(ms)` is told of a click, `onEdge(index, 'start' | 'end', ms)` of a
// dragged edge when it is let go.
export function drawTimeline(strip, cues, {durationMs, ms, zoom, current}, {onSeek, onEdge}) {
  const pxPerMs = (BASE_PX_PER_SECOND * zoom) / 1000;
  const rows = Math.max(1, ...cues.map(c => (c.band ?? 0) + 1));
  strip.style.width = `${Math.max(1, durationMs * pxPerMs)}px`;
  strip.style.height = `${rows * 28}px`;
  strip.replaceChildren();
  cues.forEach((cue, index) => {
    const block = document.createElement('div');
    block.className = 'block' + (index === current ? ' current' : '');
    block.dataset.index = String(index);
    block.title = cue.text;
    block.textContent = cue.text.split('\n')[0];
    block.style.left = `${cue.start_ms * pxPerMs}px`;
    block.style.width = `${Math.max(2, (cue.end_ms - cue.start_ms) * pxPerMs)}px`;
    block.style.top = `${(cue.band ?? 0) * 28 + 2}px`;
    for (const edge of ['start', 'end']) {
      const handle = document.createElement('div');
      handle.className = `edge ${edge}`;
      handle.dataset.edge = edge;
      block.append(handle);
    }
    strip.append(block);
  });
  const line = document.createElement('div');
  line.className = 'playhead';
  line.style.left = `${ms * pxPerMs}px`;
  strip.append(line);

  strip.onpointerdown = event => {
    if (event.button !== 0) return;
    event.preventDefault();
    const origin = strip.getBoundingClientRect().left;
    const timeAt = e => Math.min(Math.max((e.clientX - origin) / pxPerMs, 0), durationMs);
    const handle = event.target.closest('.edge');
    if (!handle) {
      onSeek(timeAt(event));
      return;
    }
    // The block follows the pointer; the cue moves once, when the edge is let go.
    const block = handle.closest('.block');
    const index = Number(block.dataset.index);
    const edge = handle.dataset.edge;
    const cue = cues[index];
    const onMove = e => {
      const at = timeAt(e);
      const start = edge === 'start' ? Math.min(at, cue.end_ms) : cue.start_ms;
      const end = edge === 'end' ? Math.max(at, cue.start_ms) : cue.end_ms;
      block.style.left = `${start * pxPerMs}px`;
      block.style.width = `${Math.max(2, (end - start) * pxPerMs)}px`;
    };
    const onUp = e => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      onEdge(index, edge, timeAt(e));
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  };
}

// Moves the line of the timeline drawn in `strip` at `zoom` to `ms`, without drawing it again.
export function movePlayhead(strip, ms, zoom) {
  const line = strip.querySelector('.playhead');
  if (line) line.style.left = `${(ms * BASE_PX_PER_SECOND * zoom) / 1000}px`;
}
