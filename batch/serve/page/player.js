// Playing in the page: the browser's own <video> in place of the still frame, from the frame
// shown, with the cue of each moment drawn over it where its band lies (as edited, live) and
// marked in the list and on the timeline. The server says where the video plays from: the file
// itself, or a copy it makes of a file the browser cannot play (its streams copied into MP4 or
// WebM, or encoded again). An MP4 copy plays from its first fragments on while it is made
// (growing_copy.js); a WebM copy is waited for, telling how far it is.
import {cueAt} from './cue_edits.js';
import {playGrowing, stopGrowing} from './growing_copy.js';
import {api} from './server_api.js';

const $ = id => document.getElementById(id);

let hooks = null;
let preparing = false;  // a copy is being waited for

// Wires the player. `current()` is the view shown (or null); `bandOf(cue)` the band a cue was
// read in ([x1, y1, x2, y2] in video pixels, or undefined); `showTime(ms)` moves the time shown
// while playing; `tell(text, isError)` says how far a copy is, or why the video does not play.
export function setUpPlayer({current, bandOf, showTime, tell}) {
  hooks = {current, bandOf, showTime, tell};
  const player = $('player');
  player.addEventListener('play', () => {
    const tick = () => {
      follow();
      if (!player.paused && !player.hidden) requestAnimationFrame(tick);
    };
    tick();
  });
  for (const event of ['pause', 'seeked', 'timeupdate']) player.addEventListener(event, follow);
  player.addEventListener('error', () => tell('The video cannot be played here.', true));
}

// The index of the cue at the player's time, or -1 when it is not playing or none is shown.
export function playingCue(cues) {
  const player = $('player');
  return player.hidden ? -1 : cueAt(cues, player.currentTime * 1000);
}

// Where video `name` plays from, once the server has it ready or has made the first fragments
// of an MP4 copy: asked again every half second while a copy is made, telling how far it is.
async function playableMedia(name) {
  const how = {remux: 'copying its streams', transcode: 'encoding it again'};
  for (;;) {
    const media = await api('/api/media', {name});
    if (media.ready || media.growing?.fragments.length) return media;
    hooks.tell(`Making a copy of ${name} this browser plays (${how[media.how]}): ` +
               `${Math.round(media.fraction * 100)}%`, false);
    await new Promise(resolve => setTimeout(resolve, 500));
  }
}

// Plays the video shown from the frame shown, or pauses it; a video that cannot be played is
// said so, and its frames can still be stepped through.
export async function togglePlay() {
  const view = hooks.current();
  if (!view || preparing) return;
  const player = $('player');
  if (player.hidden) {
    const name = view.video.name;
    if (player.dataset.video !== name) {
      let media;
      preparing = true;
      try {
        media = await playableMedia(name);
      } catch (error) {
        hooks.tell(error.message, true);
        return;
      } finally {
        preparing = false;
      }
      if (hooks.current() !== view) return;  // another video was chosen meanwhile
      if (!player.canPlayType(media.type)) {
        hooks.tell(`This browser cannot play ${name}: step through its frames instead.`, true);
        return;
      }
      if (media.how !== 'direct') hooks.tell(`Playing a copy of ${name} made for this browser.`, false);
      stopGrowing();
      if (media.ready) {
        player.src = media.url;
      } else if (!playGrowing(player, name, media, view.ms / 1000, hooks.tell)) {
        hooks.tell(`This browser cannot play ${name} before its copy is whole: try again then.`, true);
        return;
      }
      player.dataset.video = name;
    }
    player.currentTime = view.ms / 1000;
    player.hidden = false;
    $('frame').hidden = true;
    $('stage').classList.add('playing');
  }
  if (player.paused) await player.play();
  else player.pause();
  $('play').textContent = player.paused ? 'Play' : 'Pause';
}

// Back to the still frame (stepping, another video): the player stops where it is.
export function leavePlayer() {
  const player = $('player');
  if (player.hidden) return;
  player.pause();
  player.hidden = true;
  $('overlay').hidden = true;
  $('frame').hidden = false;
  $('stage').classList.remove('playing');
  $('play').textContent = 'Play';
  for (const row of document.querySelectorAll('.cue.current')) row.classList.remove('current');
}

// Draws the cue of the player's time over it, marks it in the list, and moves the time shown.
function follow() {
  const view = hooks.current();
  const player = $('player');
  if (!view || player.hidden || player.dataset.video !== view.video.name) return;
  const v = view.video;
  const ms = player.currentTime * 1000;
  hooks.showTime(ms);
  const index = cueAt(view.history.cues, ms);
  const overlay = $('overlay');
  overlay.hidden = index < 0;
  if (index >= 0) {
    const cue = view.history.cues[index];
    const band = hooks.bandOf(cue) ?? [0, Math.round(v.height * 0.8), v.width, v.height];
    overlay.textContent = cue.text;
    overlay.style.left = `${(100 * band[0]) / v.width}%`;
    overlay.style.top = `${(100 * band[1]) / v.height}%`;
    overlay.style.width = `${(100 * (band[2] - band[0])) / v.width}%`;
    overlay.style.height = `${(100 * (band[3] - band[1])) / v.height}%`;
  }
  for (const block of document.querySelectorAll('#timeline .block')) {
    block.classList.toggle('current', Number(block.dataset.index) === index);
  }
  const current = document.querySelector('.cue.current');
  const row = index >= 0 ? document.querySelector(`.cue[data-index="${index}"]`) : null;
  if (current !== row) {
    if (current) current.classList.remove('current');
    if (row) {
      row.classList.add('current');
      row.scrollIntoView({block: 'nearest'});
    }
  }
}
