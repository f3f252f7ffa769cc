// Playing a copy while the server still makes it: the copy is fragmented MP4, each fragment
// starting at a key frame, and the server tells where each starts (`growing`: its headers are
// bytes [0, init), whole fragments [init, end), `fragments` their [seconds, byte]). The page
// feeds them to Media Source Extensions as they come, a minute or so ahead of the picture, and
// from the fragment holding the time sought; a time not made yet waits for it, saying so.
import {api} from './server_api.js';

const AHEAD = 60;        // seconds fed ahead of the picture
const KEPT_BEHIND = 30;  // seconds kept behind it, for stepping back

let feeding = null;  // the feed under way, ended when another starts

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// "m:ss" of `seconds`.
export function clock(seconds) {
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The byte to feed from for the picture at `seconds`: where the last fragment starting at or
// before it begins (a fragment's time is its first decode time, at most a frame or two before
// its first picture's). Null when no fragment made yet holds it.
export function fragmentFor(growing, seconds, whole) {
  const fragments = growing.fragments;
  if (!fragments.length || seconds < fragments[0][0])
    return fragments.length ? fragments[0][1] : null;
  let i = fragments.length - 1;
  while (i > 0 && fragments[i][0] > seconds) --i;
  // Past the last fragment's start: held by it only when it is the copy's last.
  if (i === fragments.length - 1 && !whole && seconds > fragments[i][0]) return null;
  return fragments[i][1];
}

// Plays the copy of `name` described by `media` (a reply of /api/media with `growing`) in
// `player`, from `seconds`; `tell(text)` says how far the copy is. False when this browser's
// Media Source Extensions take no such stream (the page then waits for the whole copy).
export function playGrowing(player, name, media, seconds, tell) {
  const type = `video/mp4; codecs="${media.growing.codecs}"`;
  if (!window.MediaSource || !MediaSource.isTypeSupported(type)) return false;
  if (feeding) feeding.stopped = true;
  const feed = {stopped: false, media, sought: seconds, position: null};
  feeding = feed;
  const source = new MediaSource();
  const address = URL.createObjectURL(source);
  player.src = address;
  player.addEventListener('seeking', () => {
    if (feeding === feed && !isBuffered(player, player.currentTime))
      feed.sought = player.currentTime;
  });
  source.addEventListener('sourceopen', () => {
    const buffer = source.addSourceBuffer(type);
    if (media.growing.seconds > 0) source.duration = media.growing.seconds;
    run(feed, player, address, source, buffer, name, tell).catch(error => {
      if (!feed.stopped) tell(`The copy of ${name} cannot be played: ${error.message}`, true);
    });
  }, {once: true});
  player.currentTime = seconds;
  return true;
}

// Ends the feed under way (another video, or the still frame back).
export function stopGrowing() {
  if (feeding) feeding.stopped = true;
  feeding = null;
}

function isBuffered(player, seconds) {
  const ranges = player.buffered;
  for (let i = 0; i < ranges.length; ++i) {
    if (ranges.start(i) <= seconds + 0.1 && seconds < ranges.end(i)) return true;
  }
  return false;
}

// The end of the buffered stretch holding `seconds`, or `seconds` when none does.
function bufferedEnd(player, seconds) {
  const ranges = player.buffered;
  for (let i = 0; i < ranges.length; ++i) {
    if (ranges.start(i) <= seconds + 0.1 && seconds < ranges.end(i)) return ranges.end(i);
  }
  return seconds;
}

function whenUpdated(buffer) {
  return buffer.updating ?
      new Promise(resolve => buffer.addEventListener('updateend', resolve, {once: true})) :
      Promise.resolve();
}

async function fetchBytes(url, from, to) {
  const response = await fetch(url, {headers: {Range: `bytes=${from}-${to - 1}`}});
  if (!response.ok) throw new Error(`the server answered ${response.status}`);
  return response.arrayBuffer();
}

async function run(feed, player, address, source, buffer, name, tell) {
  const alive = () => !feed.stopped && player.src === address;
  const append = async bytes => {
    buffer.appendBuffer(bytes);
    await whenUpdated(buffer);
  };
  await append(await fetchBytes(feed.media.growing.url, 0, feed.media.growing.init));
  let lastAsked = Date.now();
  while (alive()) {
    const growing = feed.media.growing;
    const whole = feed.media.ready;
    if (feed.sought !== null) {
      // From the fragment holding the time sought, the stretch fed so far dropped.
      const from = fragmentFor(growing, feed.sought, whole);
      if (from === null) {
        const made =
            growing.fragments.length ? growing.fragments[growing.fragments.length - 1][0] : 0;
        tell(
            `Only the first ${clock(made)} of ${name} are made yet: it plays from ` +
                `${clock(feed.sought)} once that is made.`,
            false);
      } else {
        // The parser drops any fragment fed in part (an ended stream has none, and refuses).
        if (source.readyState === 'open') buffer.abort();
        if (buffer.buffered.length) {
          buffer.remove(0, Infinity);
          await whenUpdated(buffer);
        }
        feed.position = from;
        feed.sought = null;
      }
    }
    const now = player.currentTime;
    const ahead = bufferedEnd(player, now) - now;
    if (feed.position !== null && feed.position < growing.end && ahead < AHEAD) {
      const to = Math.min(growing.end, feed.position + (4 << 20));
      await append(await fetchBytes(growing.url, feed.position, to));
      feed.position = to;
      // Keeps the memory bounded: what lies well behind the picture goes.
      if (buffer.buffered.length && buffer.buffered.start(0) < now - 2 * KEPT_BEHIND) {
        buffer.remove(0, now - KEPT_BEHIND);
        await whenUpdated(buffer);
      }
      continue;
    }
    if (whole && feed.position === growing.end && source.readyState === 'open' &&
        !buffer.updating) {
      source.endOfStream();
    }
    // Asks the server how far the copy is, at most once a second, while it is being made or a
    // time not made yet is waited for.
    if (!whole && Date.now() - lastAsked > 1000) {
      lastAsked = Date.now();
      const media = await api('/api/media', {name});
      if (!alive()) return;
      if (media.growing) feed.media = media;
      if (feed.sought === null) {
        tell(
            media.ready ? `Playing a copy of ${name} made for this browser.` :
                          `Playing a copy of ${name} made for this browser, as it is made: ` +
                    `${Math.round(media.fraction * 100)}%`,
            false);
      }
      continue;
    }
    await sleep(250);
  }
}
