// The folder: each video's state in the list of videos (not read, waiting, reading with its
// progress, read, failed, proofread and saved), kept by the server across its restarts, and
// the reading of all videos without subtitles one after another in the background, with Stop.
import {api} from './server_api.js';

const $ = id => document.getElementById(id);

const LABELS = {'': 'not read', waiting: 'waiting', read: 'read', failed: 'failed', saved: 'proofread, saved'};

function label(video) {
  const lang = video.lang && video.state !== 'saved' ? ` (${video.lang})` : '';
  if (video.state === 'reading') return `reading ${Math.round(video.fraction * 100)}%${lang}`;
  return (LABELS[video.state] ?? video.state) + (video.state ? lang : '');
}

// Shows `videos` ({name, state, fraction, error}) in the list and the status line.
function show(videos) {
  for (const option of $('videos').options) {
    const video = videos.find(v => v.name === option.value);
    if (!video) continue;
    option.textContent = `${video.name} — ${label(video)}`;
    option.title = video.error || '';
    option.dataset.state = video.state;
  }
  const busy = videos.filter(v => v.state === 'waiting' || v.state === 'reading');
  $('stop-folder').disabled = busy.length === 0;
  const count = state => videos.filter(v => v.state === state).length;
  const failed = count('failed');
  $('folder-status').textContent = busy.length === 0 ? '' :
      `reading the folder: ${count('read') + count('saved')} of ${videos.length} done, ${busy.length} to go` +
      (failed ? `, ${failed} failed` : '');
  return busy.length > 0;
}

// Wires the buttons and follows the states: every second while the folder is being read,
// every five otherwise (another tab may start it). The folder is read in the languages
// `language()` gives when it is started. `onRead(name)` is told of a video that became read.
export function setUpFolder(language, onRead) {
  let last = new Map();
  let timer = null;
  const follow = async (reply) => {
    clearTimeout(timer);
    let busy = false;
    try {
      const {videos} = reply ?? await api('/api/folder');
      busy = show(videos);
      for (const video of videos) {
        if (video.state === 'read' && last.has(video.name) && last.get(video.name) !== 'read') onRead(video.name);
      }
      last = new Map(videos.map(v => [v.name, v.state]));
    } catch (error) {
      $('folder-status').textContent = error.message;
    }
    timer = setTimeout(follow, busy ? 1000 : 5000);
  };
  $('read-folder').addEventListener('click', async () => {
    try {
      follow(await api('/api/folder', {lang: language()}));
    } catch (error) {
      $('folder-status').textContent = error.message;
    }
  });
  $('stop-folder').addEventListener('click', async () => {
    await api('/api/folder/stop', {});
    follow();
  });
  follow();
}
