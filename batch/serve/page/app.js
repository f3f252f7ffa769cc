// The page of subtext-serve: a frame of the video with its subtitle bands, the run, and the
// proofreading list. Each video opened keeps its own view (bands, subtitles, undo); a run
// belongs to the video it reads, and its subtitles go to that video's view only. Every request
// carries the page's key in a header (server_api.js).
import {acceptCue, deleteCue, doubtOf, History, isUnsure, mergeWithNext, moveEdge, nextDoubt, setEdge, setText,
        splitCue} from './cue_edits.js';
import {setUpFindBar} from './find_bar.js';
import {setUpFolder} from './folder.js';
import {chosenLanguage, languageName, setUpLanguages} from './language_choice.js';
import {leavePlayer, playingCue, setUpPlayer, togglePlay} from './player.js';
import {api, ensureToken, showPicture, showPictureWhenSeen} from './server_api.js';
import {drawTimeline, fitZoom, movePlayhead} from './timeline.js';

const $ = id => document.getElementById(id);

// The view of each video opened, by name.
const views = new Map();
let view = null;  // the view shown
let polling = false;
let toldEnd = -1;  // the run whose end the status line told last
let findBar = null;

function newView(video) {
  const bands = video.bands.map(b => [...b]);
  return {
    video,        // what /api/video said of it
    ms: 0,        // the time of the frame shown
    bands,        // [x1, y1, x2, y2] in video pixels, end bounds exclusive
    selected: -1,
    bandsTouched: false,  // the user moved, drew or deleted a band: found bands do not replace them
    runBands: bands.map(b => [...b]),  // the bands the cues' band numbers refer to
    history: new History(video.saved ? video.saved.cues : []),
    run: 0,       // the number of the run whose subtitles this view follows; 0: none
    firstTake: false,  // that run's first subtitles are still to come
    runCues: null,  // the last subtitles of that run, when they were held back for an edit
    zoom: 1,      // of the timeline
  };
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
  const query = new URLSearchParams({name: view.video.name, ms: String(Math.round(ms))});
  if (crop) query.set('crop', crop.join(','));
  return `/api/frame?${query}`;
}

// --- the frame and its time

function showFrame(ms) {
  if (!view) return;
  leavePlayer();
  const v = view.video;
  const last = Math.max(0, v.duration_ms - v.frame_ms);
  const frame = Math.round(Math.min(Math.max(ms, 0), last) / v.frame_ms);
  view.ms = frame * v.frame_ms;
  $('slider').value = String(frame);
  $('time').textContent = clock(view.ms);
  movePlayhead($('timeline-strip'), view.ms, view.zoom);
  showPicture($('frame'), frameUrl(view.ms));
}

// The timeline of the view shown: clicking seeks, an edge dragged moves that boundary to a
// whole frame, as one edit Undo takes back.
function renderTimeline() {
  if (!view) return;
  const current = playingCue(view.history.cues);
  drawTimeline($('timeline-strip'), view.history.cues,
               {durationMs: view.video.duration_ms, ms: view.ms, zoom: view.zoom, current}, {
                 onSeek: ms => showFrame(ms),
                 onEdge: (index, edge, ms) => {
                   const frame = view.video.frame_ms;
                   view.history.apply(setEdge, index, edge, ms, frame);
                   renderCues();
                   const cue = view.history.cues[index];
                   showFrame(edge === 'start' ? cue.start_ms : cue.end_ms - frame);
                 },
               });
}

// Zooms the timeline in or out by `factor`: out at most until the whole video fits the strip
// (a 45-minute episode needs 1/128), or to 1/16 for a short one.
function zoomTimeline(factor) {
  if (!view) return;
  const widest = Math.min(1 / 16, fitZoom($('timeline').clientWidth, view.video.duration_ms));
  view.zoom = Math.min(Math.max(view.zoom * factor, widest), 16);
  renderTimeline();
}

function step(frames) {
  if (view) showFrame(view.ms + frames * view.video.frame_ms);
}

// While playing, the time shown follows the player's (the frame under it).
function showPlayerTime(ms) {
  const v = view.video;
  view.ms = Math.min(Math.floor(ms / v.frame_ms), Math.max(0, Math.ceil(v.duration_ms / v.frame_ms) - 1)) * v.frame_ms;
  $('slider').value = String(Math.round(view.ms / v.frame_ms));
  $('time').textContent = clock(view.ms);
  movePlayhead($('timeline-strip'), ms, view.zoom);
}

// --- the bands on the frame

function drawBands() {
  const layer = $('bands');
  layer.replaceChildren();
  if (!view) return;
  const v = view.video;
  view.bands.forEach((band, index) => {
    const box = document.createElement('div');
    box.className = 'band' + (index === view.selected ? ' selected' : '');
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
  view.bandsTouched = true;
  view.bands.splice(index, 1);
  view.selected = -1;
  drawBands();
}

// The point of a pointer event in video pixels.
function videoPoint(event) {
  const r = $('frame').getBoundingClientRect();
  const v = view.video;
  const x = ((event.clientX - r.left) / r.width) * v.width;
  const y = ((event.clientY - r.top) / r.height) * v.height;
  return [Math.min(Math.max(x, 0), v.width), Math.min(Math.max(y, 0), v.height)];
}

function startDrag(event) {
  if (!view || event.button !== 0) return;
  event.preventDefault();
  const v = view.video;
  const [x0, y0] = videoPoint(event);
  const box = event.target.closest('.band');
  let index = box ? Number(box.dataset.index) : view.bands.length;
  const mode = !box ? 'draw' : event.target.classList.contains('handle') ? 'resize' : 'move';
  if (mode === 'draw') view.bands.push([x0, y0, x0, y0].map(Math.round));
  const before = [...view.bands[index]];
  view.selected = index;
  const onMove = e => {
    const [x, y] = videoPoint(e);
    const b = view.bands[index];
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
    const b = view.bands[index];
    // A click on the picture draws nothing.
    if (mode === 'draw' && (b[2] - b[0] < 8 || b[3] - b[1] < 8)) {
      view.bands.splice(index, 1);
      index = -1;
    }
    if (index >= 0 && String(view.bands[index]) !== String(before)) view.bandsTouched = true;
    view.selected = index;
    drawBands();
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
  drawBands();
}

// --- the run

async function startRun() {
  if (!view) return;
  if (view.bands.length === 0) {
    say($('run-status'), 'Draw a band first.', true);
    return;
  }
  const target = view;
  try {
    const bands = target.bands.map(b => [...b]);
    const started = await api('/api/run', {name: target.video.name, bands, lang: chosenLanguage()});
    target.run = started.run;
    target.runBands = bands;
    target.runCues = null;
    target.firstTake = true;  // starting a run is the word to show what it reads
    say($('run-status'), `Reading ${target.video.name} in ${languageName(started.lang)}…`);
    $('run').disabled = true;
    $('stop').disabled = false;
    poll();
  } catch (error) {
    say($('run-status'), error.message, true);
  }
}

// Puts what a run has read into the view that follows it: in place of its list while the user
// has not edited it since (Undo takes the run's subtitles back), or held for the user's word.
function takeRun(target, run) {
  const source = `run ${run.run}`;
  if (target.history.taken(source) && run.running && run.cues.length === target.history.cues.length) {
    return;  // nothing new that shows; the pictures are not fetched again
  }
  // A text being typed into counts as an edit already.
  const typing = target === view && document.activeElement?.closest('#cues');
  if (!typing && (target.firstTake || target.history.taken(source))) {
    target.firstTake = false;
    target.history.take(run.cues, source);
    target.runCues = null;
  } else if (run.cues.length > 0) {
    target.runCues = run.cues;
  }
  if (target === view && !typing) renderCues();
}

// Follows the last run until it ends; its subtitles go to the view of its own video.
async function poll() {
  if (polling) return;
  polling = true;
  try {
    for (;;) {
      const run = await api('/api/run');
      const target = views.get(run.video);
      const ours = target && target.run === run.run;
      if (ours) takeRun(target, run);
      const shown = view && view.video.name === run.video;
      $('progress').value = shown ? run.fraction : 0;
      if (!run.running) {
        $('run').disabled = false;
        $('stop').disabled = true;
        if (run.run === 0) break;  // nothing was ever read
        const how = run.error ? `Ended early: ${run.error}` : run.stopped ? 'Stopped' : 'Done';
        if (run.run === toldEnd) break;  // told already
        toldEnd = run.run;
        if (ours) target.ended = `${how}: ${run.cues.length} subtitles, read in ${languageName(run.lang)}.`;
        if (ours && shown) say($('run-status'), target.ended, Boolean(run.error));
        else say($('run-status'), `${how} reading ${run.video}.`, Boolean(run.error));
        break;
      }
      $('run').disabled = true;
      $('stop').disabled = false;
      const band = run.bands > 1 ? ` (band ${run.band + 1} of ${run.bands})` : '';
      say($('run-status'), `Reading ${run.video} in ${languageName(run.lang)}${band}: ${Math.round(run.fraction * 100)}%, ` +
          `${run.cues.length} subtitles`);
      await new Promise(resolve => setTimeout(resolve, 400));
    }
  } catch (error) {
    say($('run-status'), error.message, true);
  } finally {
    polling = false;
  }
}

async function stopRun() {
  try {
    await api('/api/stop', {});
  } catch (error) {
    say($('run-status'), error.message, true);
  }
}

// The user's word: the subtitles the run read replace the list (Undo takes them back).
function takeHeld() {
  if (!view || !view.runCues) return;
  view.history.take(view.runCues, `run ${view.run}`);
  view.runCues = null;
  renderCues();
}

// --- proofreading

function cueBand(cue) {
  return view.runBands[cue.band] ?? view.bands[0];
}

function renderCues() {
  if (!view) return;
  const list = $('cues');
  const cues = view.history.cues;
  $('take-run').hidden = !view.runCues;
  $('take-run').textContent = view.runCues ?
      `Take the ${view.runCues.length} subtitles read (your edits are kept until then)` : '';
  list.replaceChildren(...cues.map((cue, index) => cueRow(cue, index)));
  const frame = view.video.frame_ms;
  const unsure = cues.filter((_, index) => doubtOf(cues, index, frame)).length;
  $('cue-count').textContent =
      `${cues.length} subtitles` + (unsure ? `, ${unsure} marked to look at again (N goes to the next)` : '');
  $('undo').disabled = !view.history.canUndo();
  renderTimeline();
  findBar.refresh();
}

function cueRow(cue, index) {
  const row = document.createElement('li');
  const doubt = doubtOf(view.history.cues, index, view.video.frame_ms);
  row.className = 'cue' + (doubt ? ' unsure' : '') + (index === view.sought ? ' sought' : '');
  row.dataset.index = String(index);
  const picture = document.createElement('img');
  picture.className = 'thumb';
  picture.alt = `the band at ${clock(cue.picture_ms ?? (cue.start_ms + cue.end_ms) / 2)}`;
  const band = cueBand(cue);
  if (band) showPictureWhenSeen(picture, frameUrl(cue.picture_ms ?? (cue.start_ms + cue.end_ms) / 2, band));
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
    view.history.apply(setText, index, text.value);
    renderCues();
  });
  const actions = document.createElement('div');
  actions.className = 'actions';
  actions.append(button('split', 'Split', 'split at the middle (the text at the cursor)'),
                 button('merge', 'Merge with next', 'one subtitle with the next'),
                 button('delete', 'Delete', 'delete this subtitle'),
                 button('show', 'Show', 'show its frame above'));
  if (doubt) {
    const mark = document.createElement('span');
    mark.className = 'mark';
    mark.textContent = isUnsure(cue) ? `${doubt} (${Math.round(cue.confidence * 100)}%)` : doubt;
    actions.append(button('accept', 'Accept', 'keep it as it is: no longer marked'));
    actions.append(mark);
  }
  row.append(picture, times, text, actions);
  return row;
}

function onCueAction(event) {
  const target = event.target.closest('button[data-action]');
  if (!target) return;
  const index = Number(target.closest('.cue').dataset.index);
  const cue = view.history.cues[index];
  const frame = view.video ? view.video.frame_ms : 40;
  const action = target.dataset.action;
  // The picture follows a moved edge: the edge's own frame, shown above too.
  const edge = (which, delta) => {
    const before = view.history.cues;
    view.history.apply(moveEdge, index, which, delta, frame);
    if (view.history.cues === before) return;
    const moved = view.history.cues[index];
    const ms = which === 'start' ? moved.start_ms : moved.end_ms - frame;
    view.history.cues[index] = {...moved, picture_ms: ms};
    showFrame(ms);
  };
  if (action === 'start-earlier') edge('start', -frame);
  if (action === 'start-later') edge('start', frame);
  if (action === 'end-earlier') edge('end', -frame);
  if (action === 'end-later') edge('end', frame);
  if (action === 'split') {
    const text = target.closest('.cue').querySelector('textarea');
    const caret = document.activeElement === text ? text.selectionStart : undefined;
    view.history.apply(splitCue, index, Math.round((cue.start_ms + cue.end_ms) / 2), caret);
  }
  if (action === 'merge') view.history.apply(mergeWithNext, index);
  if (action === 'delete') view.history.apply(deleteCue, index);
  if (action === 'accept') view.history.apply(acceptCue, index);
  if (action === 'show') showFrame((cue.start_ms + cue.end_ms) / 2);
  renderCues();
}

// Goes to the next cue marked to look at again: marked in the list, its frame shown.
function seekDoubt() {
  const cues = view.history.cues;
  const index = nextDoubt(cues, view.sought ?? -1, view.video.frame_ms);
  if (index < 0) {
    say($('cue-count'), `${cues.length} subtitles, none marked to look at again.`);
    return;
  }
  view.sought = index;
  renderCues();
  revealCue(index);
}

// Brings cue `index` into the list's view and shows its middle frame.
function revealCue(index) {
  const cue = view.history.cues[index];
  document.querySelector(`.cue[data-index="${index}"]`).scrollIntoView({block: 'nearest'});
  showFrame((cue.start_ms + cue.end_ms) / 2);
}

function undo() {
  if (!view) return;
  view.history.undo();
  renderCues();
}

// --- saving

// Offers `text` as the download of `file`.
function offerDownload(file, text) {
  const link = $('download');
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([text], {type: 'text/plain;charset=utf-8'}));
  link.download = file;
  link.textContent = `Download ${file}`;
  link.hidden = false;
}

// Saves the subtitles of the view shown beside its own video; when the file cannot be
// written there, they are still offered as a download.
async function save() {
  if (!view) return;
  const target = view;
  const format = $('format').value;
  // The band and track of each cue place it in ASS.
  const cues = target.history.cues.map(c => ({start_ms: c.start_ms, end_ms: c.end_ms, text: c.text,
                                              band: cueBand(c) ?? null, track: c.band ?? 0}));
  try {
    const saved = await api('/api/save', {name: target.video.name, format, cues,
                                          size: [target.video.width, target.video.height]});
    if (target !== view) return;
    say($('save-status'), `Saved ${saved.file} beside the video.`);
    offerDownload(saved.file, saved.text);
  } catch (error) {
    if (target !== view) return;
    say($('save-status'), error.message, true);
    if (error.data && error.data.text !== undefined) offerDownload(error.data.file, error.data.text);
  }
}

// --- opening a video

// Shows the view of video `name`, opening it first when it has none; the other views stay as
// they are.
async function openVideo(name) {
  try {
    let target = views.get(name);
    if (!target) {
      target = newView(await api(`/api/video?${new URLSearchParams({name})}`));
      views.set(name, target);
      findBands(target);
    }
    view = target;
    const v = target.video;
    $('videos').value = name;
    $('slider').max = String(Math.max(0, Math.floor(v.duration_ms / v.frame_ms) - 1));
    $('download').hidden = true;
    say($('save-status'), '');
    say($('status'), v.saved ? `Showing the saved ${v.saved.file}` :
        `${v.width}×${v.height}, ${clock(v.duration_ms)}`);
    say($('run-status'), target.ended || '');
    say($('bands-status'), target.bandsStatus || '');
    $('progress').value = 0;
    drawBands();
    renderCues();
    showFrame(target.ms);
    // A run of this video already going (started in another tab) shows here too, unless this
    // view holds subtitles of its own.
    const run = await api('/api/run');
    if (run.running && run.video === name && !target.run) {
      target.run = run.run;
      target.firstTake = target.history.cues.length === 0;
    }
    if (run.running) poll();
  } catch (error) {
    say($('status'), error.message, true);
  }
}

// Looks for the bands subtext-batch would read in the video (a few seconds) and shows them in
// place of the bottom fifth, unless the user has drawn bands of their own by then.
async function findBands(target) {
  const tell = (text, isError = false) => {
    target.bandsStatus = text;
    if (target === view) say($('bands-status'), text, isError);
  };
  tell('Looking for the subtitles…');
  try {
    const found = await api(`/api/bands?${new URLSearchParams({name: target.video.name})}`);
    if (found.bands.length > 0 && !target.bandsTouched) {
      target.bands = found.bands.map(b => [...b]);
      target.selected = -1;
      if (target.history.cues.length === 0) target.runBands = target.bands.map(b => [...b]);
      if (target === view) {
        drawBands();
        renderCues();
      }
    }
    tell(found.bands.length > 0 ? `Found: ${found.told}.` : `${found.told}; the bottom fifth is shown.`);
  } catch (error) {
    tell(error.message, true);
  }
}

async function start() {
  $('stage').addEventListener('pointerdown', startDrag);
  $('slider').addEventListener('input', () => showFrame(Number($('slider').value) * view.video.frame_ms));
  $('back-frame').addEventListener('click', () => step(-1));
  $('forward-frame').addEventListener('click', () => step(1));
  $('back-second').addEventListener('click', () => step(-Math.round(1000 / view.video.frame_ms)));
  $('forward-second').addEventListener('click', () => step(Math.round(1000 / view.video.frame_ms)));
  $('run').addEventListener('click', startRun);
  $('stop').addEventListener('click', stopRun);
  $('cues').addEventListener('click', onCueAction);
  $('undo').addEventListener('click', undo);
  $('take-run').addEventListener('click', takeHeld);
  $('play').addEventListener('click', togglePlay);
  $('zoom-in').addEventListener('click', () => zoomTimeline(2));
  $('zoom-out').addEventListener('click', () => zoomTimeline(0.5));
  setUpPlayer({current: () => view, bandOf: cueBand, showTime: showPlayerTime,
               tell: (text, isError) => say($('status'), text, isError)});
  findBar = setUpFindBar({current: () => view, reveal: revealCue, edit: (edit, ...args) => {
    view.history.apply(edit, ...args);
    renderCues();
  }});
  $('save').addEventListener('click', save);
  $('videos').addEventListener('change', () => openVideo($('videos').value));
  document.addEventListener('keydown', event => {
    if (event.target.closest('textarea, input[type=text], select')) return;
    if (event.key === ' ' && event.target.closest('button, input[type=checkbox]')) return;  // the control's own
    if (!view) return;
    const second = Math.round(1000 / view.video.frame_ms);
    if (event.key === 'ArrowLeft') step(event.shiftKey ? -second : -1);
    else if (event.key === 'ArrowRight') step(event.shiftKey ? second : 1);
    else if ((event.key === 'Delete' || event.key === 'Backspace') && view.selected >= 0) {
      removeBand(view.selected);
    } else if (event.key === 'z' && (event.ctrlKey || event.metaKey)) undo();
    else if (event.key === ' ') togglePlay();
    else if (event.key === 'n' && !event.ctrlKey && !event.metaKey) seekDoubt();
    else return;
    event.preventDefault();
  });
  try {
    await ensureToken();
    await setUpLanguages();
    const listing = await api('/api/videos');
    const select = $('videos');
    select.replaceChildren(...listing.videos.map(name => new Option(name, name)));
    if (listing.videos.length === 0) {
      say($('status'), `No videos in ${listing.dir}.`, true);
      return;
    }
    await openVideo(listing.videos[0]);
    // A video read in the background shows its subtitles when opened, unless its view holds some.
    setUpFolder(chosenLanguage, name => {
      const read = views.get(name);
      if (!read || read.history.cues.length > 0 || read.history.canUndo()) return;
      views.delete(name);
      if (read === view) openVideo(name);
    });
    // A run started in another tab shows here too, under the name of its video.
    setInterval(poll, 2000);
  } catch (error) {
    say($('status'), error.message, true);
  }
}

start();
