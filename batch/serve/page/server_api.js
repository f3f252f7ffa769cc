// The page's requests to its server: the page's key, traded once for the printed address's
// token and kept in this origin's storage (no other port of 127.0.0.1 shares it), goes in a
// header with each; pictures come the same way and are kept once fetched.

const TOKEN_KEY = 'subtext-token';

// Trades the printed address's token for the page's own, once, and keeps it; the address
// then shows without it.
export async function ensureToken() {
  const entry = new URLSearchParams(location.search).get('token');
  if (entry) {
    history.replaceState(null, '', '/');
    const reply = await fetch('/api/session', {method: 'POST', headers: {'X-Subtext-Token': entry}});
    const data = await reply.json().catch(() => ({}));
    if (reply.ok && data.token) localStorage.setItem(TOKEN_KEY, data.token);
    else if (!localStorage.getItem(TOKEN_KEY)) throw new Error(data.error || 'the address was refused');
  }
}

function tokenHeaders() {
  return {'X-Subtext-Token': localStorage.getItem(TOKEN_KEY) || ''};
}

export async function api(path, body) {
  const options = body === undefined ? {headers: tokenHeaders()} : {
    method: 'POST',
    headers: {...tokenHeaders(), 'Content-Type': 'application/json'},
    body: JSON.stringify(body),
  };
  const reply = await fetch(path, options);
  const data = await reply.json().catch(() => ({error: `${reply.status} ${reply.statusText}`}));
  if (!reply.ok) throw Object.assign(new Error(data.error || `${reply.status}`), {data});
  return data;
}

// The pictures fetched last, by address, so that a list drawn again does not fetch them again.
const pictures = new Map();
const MOST_PICTURES = 400;

// Shows the picture at `url` in `img` once `img` comes near the screen: each costs the server
// a seek in the video, so a long list (a 45-minute episode has hundreds of subtitles) asks only
// for the rows seen, and the frame shown is not kept waiting behind them.
let nearScreen = null;
export function showPictureWhenSeen(img, url) {
  if (pictures.has(url)) {
    showPicture(img, url);
    return;
  }
  nearScreen ??= new IntersectionObserver(entries => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      nearScreen.unobserve(entry.target);
      showPicture(entry.target, entry.target.dataset.wanted);
    }
  }, {rootMargin: '600px 0px'});
  img.dataset.wanted = url;
  nearScreen.observe(img);
}

// Shows the picture at `url` (of this server, so it needs the token) in `img`; a later call
// for the same image wins over one still loading.
export async function showPicture(img, url) {
  img.dataset.src = url;
  if (pictures.has(url)) {
    img.src = pictures.get(url);
    return;
  }
  try {
    const reply = await fetch(url, {headers: tokenHeaders()});
    if (!reply.ok) return;
    const blob = URL.createObjectURL(await reply.blob());
    pictures.set(url, blob);
    if (pictures.size > MOST_PICTURES) {
      const [oldest, address] = pictures.entries().next().value;
      pictures.delete(oldest);
      URL.revokeObjectURL(address);
    }
    if (img.dataset.src === url) img.src = blob;
  } catch (error) {
    // A picture that does not come leaves the last one; the status line tells of failures.
  }
}
