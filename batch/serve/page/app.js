// The page of subtext-serve: a frame of the video with its subtitle bands, the run, and the
// proofreading list. Every request goes to this server, with the token in its cookie.
import {deleteCue, History, isUnsure, mergeWithNext, moveEdge, setText, splitCue} from './cue_edits.js';

const $ = id => document.getElementById(id);
const state = {
  video: null,  // what /api/video said of the video shown
  ms: 0,        // the time of the frame shown
  bands: [],    // [x1, y1, x2, y2] in video pixels, end bounds exclusive
  selected: -1,
  bandsTouched: false,  // the user moved, drew or deleted a band: found bands do not replace them
  runBands: [],  // the bands of the last run, that the cues' band numbers refer to
  polling: false,
};
const history = new History([]);

async function api(path, body) {
  const options = body === undefined ? {} : {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(body),
  };
  const reply = await fetch(path, options);
  const data = await reply.json().catch(() => ({error: `${reply.status} ${reply.statusText}`}));
  if (!reply.ok) throw new Error(data.error || `${reply.status}`);
  return data;
}

function say(element, text, isError = false) {
  element.textContent = text;
  element.classList.toggle('error', isError);
}

function clock(ms) {
  const total = Math.max(0, Math.round(ms));
  const minutes = Math.floor(total / 60000);
  const seconds = ((total % 60000) / 1000).toFixed(3).padStart(6, '0');
  return `${minutes}:${seconds}`;
}

function frameUrl(ms, crop) {
  const query = new URLSearchParams({name: state.video.name, ms: String(Math.round(ms))});
  if (crop) query.set('crop', crop.join(','));
  return `/api/frame?${query}`;
}

// --- the frame and its time

function showFrame(ms) {
  const v = state.video;
  if (!v) return;
  const last = Math.max(0, v.duration_ms - v.frame_ms);
  const frame = Math.round(Math.min(Math.max(ms, 0), last) / v.frame_ms);
  state.ms = frame * v.frame_ms;
  $('slider').value = String(frame);
  $('time').textContent = clock(state.ms);
  $('frame').src = frameUrl(state.ms);
}

function step(frames) {
  if (state.video) showFrame(state.ms + frames * state.video.frame_ms);
}

// --- the bands on the frame

function drawBands() {
  const layer = $('bands');
  layer.replaceChildren();
  const v = state.video;
  if (!v) return;
  state.bands.forEach((band, index) => {
    const box = document.createElement('div');
    box.className = 'band' + (index === state.selected ? ' selected' : '');
    box.dataset.index = String(index);
    box.style.left = `${(100 * band[0]) / v.width}%`;
    box.style.top = `${(100 * band[1]) / v.height}%`;
    box.style.width = `${(100 * (band[2] - band[0])) / v.width}%`;
    box.style.height = `${(100 * (band[3] - band[1])) / v.height}%`;
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = `band ${index + 1}`;
    const handle = document.createElement('div');
    handle.className = 'handle';
    const remove = document.createElement('button');
    remove.className = 'remove';
    remove.textContent = '×';
    remove.title = 'delete this band';
    remove.addEventListener('pointerdown', e => e.stopPropagation());
    remove.addEventListener('click', () => removeBand(index));
    box.append(label, handle, remove);
    layer.append(box);
  });
}

function removeBand(index) {
  state.bandsTouched = true;
  state.bands.splice(index, 1);
  state.selected = -1;
  drawBands();
}

// The point of a pointer event in video pixels.
function videoPoint(event) {
  const r = $('frame').getBoundingClientRect();
  const v = state.video;
  const x = ((event.clientX - r.left) / r.width) * v.width;
  const y = ((event.clientY - r.top) / r.height) * v.height;
  return [Math.min(Math.max(x, 0), v.width), Math.min(Math.max(y, 0), v.height)];
}

function startDrag(event) {
  if (!state.video || event.button !== 0) return;
  event.preventDefault();
  const v = state.video;
  const [x0, y0] = videoPoint(event);
  const box = event.target.closest('.band');
  let index = box ? Number(box.dataset.index) : state.bands.length;
  const mode = !box ? 'draw' : event.target.classList.contains('handle') ? 'resize' : 'move';
  if (mode === 'draw') state.bands.push([x0, y0, x0, y0].map(Math.round));
  const before = [...state.bands[index]];
  state.selected = index;
  const onMove = e => {
    const [x, y] = videoPoint(e);
    const b = state.bands[index];
    if (mode === 'move') {
      const w = before[2] - before[0];
      const h = before[3] - before[1];
      b[0] = Math.round(Math.min(Math.max(before[0] + x - x0, 0), v.width - w));
      b[1] = Math.round(Math.min(Math.max(before[1] + y - y0, 0), v.height - h));
      b[2] = b[0] + w;
      b[3] = b[1] + h;
    } else if (mode === 'resize') {
      b[2] = Math.round(Math.max(x, before[0] + 8));
      b[3] = Math.round(Math.max(y, before[1] + 8));
    } else {
      b[0] = Math.round(Math.min(x, x0));
      b[1] = Math.round(Math.min(y, y0));
      b[2] = Math.round(Math.max(x, x0));
      b[3] = Math.round(Math.max(y, y0));
    }
    drawBands();
  };
  const onUp = () => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onUp);
    const b = state.bands[index];
    // A click on the picture draws nothing.
    if (mode === 'draw' && (b[2] - b[0] < 8 || b[3] - b[1] < 8)) {
      state.bands.splice(index, 1);
      index = -1;
    }
    if (index >= 0 && String(state.bands[index]) !== String(before)) state.bandsTouched = true;
    state.selected = index;
    drawBands();
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
  drawBands();
}

// --- the run

async function startRun() {
  if (!state.video) return;
  if (state.bands.length === 0) {
    say($('run-status'), 'Draw a band first.', true);
    return;
  }
  try {
    const bands = state.bands.map(b => [...b]);
    await api('/api/run', {name: state.video.name, bands});
    state.runBands = bands;
    history.reset([]);
    renderCues();
    say($('run-status'), 'Reading…');
    $('run').disabled = true;
    $('stop').disabled = false;
    poll();
  } catch (error) {
    say($('run-status'), error.message, true);
  }
}

async function poll() {
  if (state.polling) return;
  state.polling = true;
  try {
    for (;;) {
      const run = await api('/api/run');
      $('progress').value = run.fraction;
      if (run.cues.length !== history.cues.length || !run.running) {
        history.reset(run.cues);
        renderCues();
      }
      if (!run.running) {
        $('run').disabled = false;
        $('stop').disabled = true;
        const how = run.error ? `Ended early: ${run.error}` : run.stopped ? 'Stopped' : 'Done';
        say($('run-status'), `${how}: ${run.cues.length} subtitles.`, Boolean(run.error));
        break;
      }
      const band = run.bands > 1 ? ` (band ${run.band + 1} of ${run.bands})` : '';
      say($('run-status'), `Reading${band}: ${Math.round(run.fraction * 100)}%, ${run.cues.length} subtitles`);
      await new Promise(resolve => setTimeout(resolve, 400));
    }
  } catch (error) {
    say($('run-status'), error.message, true);
  } finally {
    state.polling = false;
  }
}

async function stopRun() {
  try {
    await api('/api/stop', {});
  } catch (error) {
    say($('run-status'), error.message, true);
  }
}

// --- proofreading

function cueBand(cue) {
  return state.runBands[cue.band] ?? state.bands[0];
}

function renderCues() {
  const list = $('cues');
  const cues = history.cues;
  list.replaceChildren(...cues.map((cue, index) => cueRow(cue, index)));
  const unsure = cues.filter(isUnsure).length;
  $('cue-count').textContent =
      `${cues.length} subtitles` + (unsure ? `, ${unsure} marked as unsure readings` : '');
  $('undo').disabled = !history.canUndo();
}

function cueRow(cue, index) {
  const row = document.createElement('li');
  row.className = 'cue' + (isUnsure(cue) ? ' unsure' : '');
  row.dataset.index = String(index);
  const picture = document.createElement('img');
  picture.className = 'thumb';
  picture.alt = `the band at ${clock(cue.picture_ms ?? (cue.start_ms + cue.end_ms) / 2)}`;
  const band = cueBand(cue);
  if (state.video && band) {
    picture.src = frameUrl(cue.picture_ms ?? (cue.start_ms + cue.end_ms) / 2, band);
  }
  const times = document.createElement('div');
  times.className = 'times';
  const button = (action, text, title) => {
    const b = document.createElement('button');
    b.dataset.action = action;
    b.textContent = text;
    b.title = title;
    return b;
  };
  const start = document.createElement('span');
  start.className = 'start';
  start.textContent = clock(cue.start_ms);
  const end = document.createElement('span');
  end.className = 'end';
  end.textContent = clock(cue.end_ms);
  times.append(button('start-earlier', '−', 'start a frame earlier'), start,
               button('start-later', '+', 'start a frame later'), ' → ',
               button('end-earlier', '−', 'end a frame earlier'), end,
               button('end-later', '+', 'end a frame later'));
  const text = document.createElement('textarea');
  text.className = 'text';
  text.rows = Math.max(1, cue.text.split('\n').length);
  text.value = cue.text;
  text.addEventListener('change', () => {
    history.apply(setText, index, text.value);
    renderCues();
  });
  const actions = document.createElement('div');
  actions.className = 'actions';
  actions.append(button('split', 'Split', 'split at the middle (the text at the cursor)'),
                 button('merge', 'Merge with next', 'one subtitle with the next'),
                 button('delete', 'Delete', 'delete this subtitle'),
                 button('show', 'Show', 'show its frame above'));
  if (isUnsure(cue)) {
    const mark = document.createElement('span');
    mark.className = 'mark';
    mark.textContent = `unsure reading (${Math.round(cue.confidence * 100)}%)`;
    actions.append(mark);
  }
  row.append(picture, times, text, actions);
  return row;
}

function onCueAction(event) {
  const target = event.target.closest('button[data-action]');
  if (!target) return;
  const index = Number(target.closest('.cue').dataset.index);
  const cue = history.cues[index];
  const frame = state.video ? state.video.frame_ms : 40;
  const action = target.dataset.action;
  // The picture follows a moved edge: the edge's own frame, shown above too.
  const edge = (which, delta) => {
    const before = history.cues;
    history.apply(moveEdge, index, which, delta, frame);
    if (history.cues === before) return;
    const moved = history.cues[index];
    const ms = which === 'start' ? moved.start_ms : moved.end_ms - frame;
    history.cues[index] = {...moved, picture_ms: ms};
    showFrame(ms);
  };
  if (action === 'start-earlier') edge('start', -frame);
  if (action === 'start-later') edge('start', frame);
  if (action === 'end-earlier') edge('end', -frame);
  if (action === 'end-later') edge('end', frame);
  if (action === 'split') {
    const text = target.closest('.cue').querySelector('textarea');
    const caret = document.activeElement === text ? text.selectionStart : undefined;
    history.apply(splitCue, index, Math.round((cue.start_ms + cue.end_ms) / 2), caret);
  }
  if (action === 'merge') history.apply(mergeWithNext, index);
  if (action === 'delete') history.apply(deleteCue, index);
  if (action === 'show') showFrame((cue.start_ms + cue.end_ms) / 2);
  renderCues();
}

function undo() {
  history.undo();
  renderCues();
}

// --- saving

async function save() {
  if (!state.video) return;
  try {
    const format = $('format').value;
    // The band and track of each cue place it in ASS.
    const cues = history.cues.map(c => ({start_ms: c.start_ms, end_ms: c.end_ms, text: c.text,
                                         band: cueBand(c) ?? null, track: c.band ?? 0}));
    const saved = await api('/api/save', {name: state.video.name, format, cues});
    say($('save-status'), `Saved ${saved.file} beside the video.`);
    const link = $('download');
    if (link.href) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(new Blob([saved.text], {type: 'text/plain;charset=utf-8'}));
    link.download = saved.file;
    link.textContent = `Download ${saved.file}`;
    link.hidden = false;
  } catch (error) {
    say($('save-status'), error.message, true);
  }
}

// --- opening a video

async function openVideo(name) {
  try {
    const v = await api(`/api/video?${new URLSearchParams({name})}`);
    state.video = v;
    state.bands = v.bands.map(b => [...b]);
    state.runBands = state.bands.map(b => [...b]);
    state.selected = -1;
    $('slider').max = String(Math.max(0, Math.floor(v.duration_ms / v.frame_ms) - 1));
    $('download').hidden = true;
    say($('save-status'), '');
    history.reset(v.saved ? v.saved.cues : []);
    say($('status'), v.saved ? `Showing the saved ${v.saved.file}` :
        `${v.width}×${v.height}, ${clock(v.duration_ms)}`);
    drawBands();
    renderCues();
    showFrame(0);
    findBands(name);
  } catch (error) {
    say($('status'), error.message, true);
  }
}

// Looks for the bands subtext-batch would read in the video (a few seconds) and shows them in
// place of the bottom fifth, unless the user has drawn bands of their own by then.
async function findBands(name) {
  state.bandsTouched = false;
  say($('bands-status'), 'Looking for the subtitles…');
  try {
    const found = await api(`/api/bands?${new URLSearchParams({name})}`);
    if (!state.video || state.video.name !== name) return;
    if (found.bands.length > 0 && !state.bandsTouched) {
      state.bands = found.bands.map(b => [...b]);
      state.selected = -1;
      if (history.cues.length === 0) state.runBands = state.bands.map(b => [...b]);
      drawBands();
      renderCues();
    }
    say($('bands-status'), found.bands.length > 0 ? `Found: ${found.told}.` :
        `${found.told}; the bottom fifth is shown.`);
  } catch (error) {
    say($('bands-status'), error.message, true);
  }
}

async function start() {
  $('stage').addEventListener('pointerdown', startDrag);
  $('slider').addEventListener('input', () => showFrame(Number($('slider').value) * state.video.frame_ms));
  $('back-frame').addEventListener('click', () => step(-1));
  $('forward-frame').addEventListener('click', () => step(1));
  $('back-second').addEventListener('click', () => step(-Math.round(1000 / state.video.frame_ms)));
  $('forward-second').addEventListener('click', () => step(Math.round(1000 / state.video.frame_ms)));
  $('run').addEventListener('click', startRun);
  $('stop').addEventListener('click', stopRun);
  $('cues').addEventListener('click', onCueAction);
  $('undo').addEventListener('click', undo);
  $('save').addEventListener('click', save);
  $('videos').addEventListener('change', () => openVideo($('videos').value));
  document.addEventListener('keydown', event => {
    if (event.target.closest('textarea, input[type=text], select')) return;
    if (!state.video) return;
    const second = Math.round(1000 / state.video.frame_ms);
    if (event.key === 'ArrowLeft') step(event.shiftKey ? -second : -1);
    else if (event.key === 'ArrowRight') step(event.shiftKey ? second : 1);
    else if ((event.key === 'Delete' || event.key === 'Backspace') && state.selected >= 0) {
      removeBand(state.selected);
    } else if (event.key === 'z' && (event.ctrlKey || event.metaKey)) undo();
    else return;
    event.preventDefault();
  });
  try {
    const listing = await api('/api/videos');
    const select = $('videos');
    select.replaceChildren(...listing.videos.map(name => new Option(name, name)));
    if (listing.videos.length === 0) {
      say($('status'), `No videos in ${listing.dir}.`, true);
      return;
    }
    await openVideo(listing.videos[0]);
    const run = await api('/api/run');
    if (run.running) poll();
  } catch (error) {
    say($('status'), error.message, true);
  }
}

start();
