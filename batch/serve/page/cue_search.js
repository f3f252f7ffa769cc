// Find and replace over the texts of a list of cues, as plain functions. The text sought is
// taken as it is (no pattern); without `matchCase`, letters match in either case. Replacing
// returns a new list (an edit for History.apply, so that Undo takes it back in one step), or
// the list it was given when nothing matched.

function pattern(query, matchCase) {
  const escaped = query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(escaped, matchCase ? 'gu' : 'giu');
}

// Every place `query` occurs in the cues' texts, in order: {index, offset, length} with the
// offset and length in code units of the cue's text. None for an empty query.
export function findMatches(cues, query, matchCase = false) {
  if (!query) return [];
  const found = [];
  const re = pattern(query, matchCase);
  cues.forEach((cue, index) => {
    for (const m of cue.text.matchAll(re)) found.push({index, offset: m.index, length: m[0].length});
  });
  return found;
}

// The first match after the place (cue `index`, code unit `offset`), going round to the
// start; -1 when there is none. A match at that very place is not after it.
export function nextMatch(matches, index, offset) {
  if (matches.length === 0) return -1;
  const after = matches.findIndex(m => m.index > index || (m.index === index && m.offset > offset));
  return after >= 0 ? after : 0;
}

// A corrected text counts as a sure reading, as with any text the user sets.
function withText(cue, text) {
  return text === cue.text ? cue : {...cue, text, confidence: 1};
}

// The match at (cue `index`, code unit `offset`) replaced by `replacement`; the list as it was
// when `query` does not occur there.
export function replaceOne(cues, query, replacement, matchCase, index, offset) {
  const match = findMatches(cues, query, matchCase).find(m => m.index === index && m.offset === offset);
  if (!match) return cues;
  const cue = cues[index];
  const text = cue.text.slice(0, offset) + replacement + cue.text.slice(offset + match.length);
  const changed = withText(cue, text);
  if (changed === cue) return cues;
  return [...cues.slice(0, index), changed, ...cues.slice(index + 1)];
}

// Every match of `query` replaced by `replacement`, in all cues at once.
export function replaceAll(cues, query, replacement, matchCase = false) {
  if (!query) return cues;
  const re = pattern(query, matchCase);
  let changed = false;
  const next = cues.map(cue => {
    const replaced = withText(cue, cue.text.replace(re, () => replacement));
    if (replaced !== cue) changed = true;
    return replaced;
  });
  return changed ? next : cues;
}
