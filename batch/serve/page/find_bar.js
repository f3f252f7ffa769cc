// The find and replace bar over the proofreading list: the count of matches in the subtitles
// of the video shown, Next (Enter) to go to the next one, Replace for the one gone to, Replace
// all. Replacing is an edit of the list like any other: one step for Undo, saved with the rest.
import {findMatches, nextMatch, replaceAll, replaceOne} from './cue_search.js';

const $ = id => document.getElementById(id);

// Wires the bar. `current()` is the view shown (or null): its history holds the cues and its
// `found` the place gone to last. `edit(fn, ...args)` applies an edit to that view's history and
// draws the list again; `reveal(index)` shows cue `index`. Returns {refresh}, to call after the
// list is drawn: it counts the matches again and marks them.
export function setUpFindBar({current, edit, reveal}) {
  const query = () => $('find').value;
  const matchCase = () => $('match-case').checked;
  const matches = view => findMatches(view.history.cues, query(), matchCase());

  function refresh() {
    const view = current();
    if (!view) return;
    const found = matches(view);
    const place = view.found;
    const at = place ? found.findIndex(m => m.index === place.index && m.offset === place.offset) : -1;
    const subtitles = new Set(found.map(m => m.index));
    $('find-count').textContent = !query() ? '' : found.length === 0 ? 'no match' :
        `${at >= 0 ? `${at + 1} of ` : ''}${found.length} match${found.length > 1 ? 'es' : ''} in ` +
        `${subtitles.size} subtitle${subtitles.size > 1 ? 's' : ''}`;
    for (const row of document.querySelectorAll('#cues .cue')) {
      const index = Number(row.dataset.index);
      row.classList.toggle('match', subtitles.has(index));
      row.classList.toggle('found', at >= 0 && index === place.index);
    }
    $('replace-one').disabled = found.length === 0;
    $('replace-all').disabled = found.length === 0;
  }

  // Goes to the first match after (index, offset).
  function goNext(view, index, offset) {
    const found = matches(view);
    const next = nextMatch(found, index, offset);
    view.found = next >= 0 ? {index: found[next].index, offset: found[next].offset} : null;
    refresh();
    if (view.found) reveal(view.found.index);
  }

  function next() {
    const view = current();
    if (view) goNext(view, view.found?.index ?? -1, view.found?.offset ?? 0);
  }

  // Replaces the match gone to, and goes to the next; with none gone to, goes to the first.
  function replace() {
    const view = current();
    if (!view) return;
    const place = view.found;
    const there = place && matches(view).some(m => m.index === place.index && m.offset === place.offset);
    if (!there) {
      next();
      return;
    }
    const replacement = $('replace-with').value;
    edit(replaceOne, query(), replacement, matchCase(), place.index, place.offset);
    goNext(view, place.index, place.offset + replacement.length - 1);
  }

  function replaceEvery() {
    const view = current();
    if (!view) return;
    const found = matches(view);
    const subtitles = new Set(found.map(m => m.index)).size;
    view.found = null;
    edit(replaceAll, query(), $('replace-with').value, matchCase());
    $('find-count').textContent = `replaced ${found.length} in ${subtitles} subtitle${subtitles > 1 ? 's' : ''}`;
  }

  const restart = () => {
    const view = current();
    if (view) view.found = null;
    refresh();
  };
  $('find').addEventListener('input', restart);
  $('match-case').addEventListener('change', restart);
  $('find').addEventListener('keydown', event => {
    if (event.key === 'Enter') next();
  });
  $('replace-with').addEventListener('keydown', event => {
    if (event.key === 'Enter') replace();
  });
  $('find-next').addEventListener('click', next);
  $('replace-one').addEventListener('click', replace);
  $('replace-all').addEventListener('click', replaceEvery);
  return {refresh};
}
