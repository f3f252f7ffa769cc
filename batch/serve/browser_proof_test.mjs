// Drives the page of subtext-serve in headless chromium (browser_proof_test.sh starts the
// server and renders the videos) through proofreading: find and replace across the subtitles
// of a video, undone a step at a time, and saved; and playing videos the browser cannot play
// as they are, from the copies the server makes of them.
// Usage: node browser_proof_test.mjs ADDRESS WORK
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {launchChromium, watchedPage} from './browser_common.mjs';

// After a restart of the server (PHASE "restarted"), only that the folder's states survived.
const [address, work, phase] = process.argv.slice(2);
const screens = path.join(work, 'screens');
const videos = path.join(work, 'videos');

const cueTexts = page => page.$$eval('#cues textarea', areas => areas.map(a => a.value));
const foundRow = page => page.$eval('#cues', l => [...l.children].findIndex(c => c.classList.contains('found')));

async function findAndReplace(page) {
  await page.selectOption('#videos', 'c_proof.mp4');
  await page.waitForFunction(() => /saved c_proof\.srt/.test(document.getElementById('status').textContent));
  const read = await cueTexts(page);
  assert.deepEqual(read, ['Hello Torn', 'Torn, the map is torn', '我们一起去公圆', 'Torn and Torn\'s dog']);

  // The count follows the text sought and the case; typing in the field (an "n" in it) is
  // typing, not the key that goes to the next doubtful subtitle.
  await page.locator('#find').pressSequentially('torn');
  const counts = [];
  for (const matchCase of [false, true]) {
    await page.locator('#match-case').setChecked(matchCase);
    counts.push(await page.textContent('#find-count'));
  }
  await page.locator('#find').fill('Torn');
  counts.push(await page.textContent('#find-count'));
  assert.deepEqual(counts, ['5 matches in 3 subtitles', '1 match in 1 subtitle', '4 matches in 3 subtitles']);
  assert.equal(await page.locator('.cue.match').count(), 3);

  // Enter goes to the first match, showing its frame; Replace replaces it and goes on.
  await page.locator('#replace-with').fill('Tom');
  await page.locator('#find').press('Enter');
  assert.equal(await foundRow(page), 0);
  assert.equal(await page.textContent('#find-count'), '1 of 4 matches in 3 subtitles');
  assert.equal(await page.textContent('#time'), '0:01.520');  // the frame at its middle
  const steps = [
    // [texts after Replace, the row gone to next, the count]
    [['Hello Tom', 'Torn, the map is torn'], 1, '1 of 3 matches in 2 subtitles'],
    [['Hello Tom', 'Tom, the map is torn'], 3, '1 of 2 matches in 1 subtitle'],
  ];
  for (const [texts, row, count] of steps) {
    await page.click('#replace-one');
    assert.deepEqual((await cueTexts(page)).slice(0, 2), texts);
    assert.equal(await foundRow(page), row);
    assert.equal(await page.textContent('#find-count'), count);
  }
  await page.locator('#replace-with').press('Enter');  // Enter in the field replaces too
  assert.equal((await cueTexts(page))[3], 'Tom and Torn\'s dog');
  // Each replacement is one step for Undo.
  for (const expected of [['Hello Tom', 'Tom, the map is torn', '我们一起去公圆', 'Torn and Torn\'s dog'],
                          ['Hello Tom', 'Torn, the map is torn', '我们一起去公圆', 'Torn and Torn\'s dog'], read]) {
    await page.click('#undo');
    assert.deepEqual(await cueTexts(page), expected);
  }

  // Replace all: every match at once, one step for Undo; "torn" itself stays with the case matched.
  await page.click('#replace-all');
  const fixed = ['Hello Tom', 'Tom, the map is torn', '我们一起去公圆', 'Tom and Tom\'s dog'];
  assert.deepEqual(await cueTexts(page), fixed);
  assert.equal(await page.textContent('#find-count'), 'replaced 4 in 3 subtitles');
  await page.click('#undo');
  assert.deepEqual(await cueTexts(page), read);
  await page.click('#replace-all');
  await page.locator('#find').fill('公圆');
  await page.locator('#replace-with').fill('公园');
  assert.equal(await page.textContent('#find-count'), '1 match in 1 subtitle');
  await page.click('#replace-all');
  const truth = ['Hello Tom', 'Tom, the map is torn', '我们一起去公园', 'Tom and Tom\'s dog'];
  assert.deepEqual(await cueTexts(page), truth);
  assert.equal(await page.textContent('#find-count'), 'replaced 1 in 1 subtitle');
  await page.screenshot({path: path.join(screens, '9-replaced.png'), fullPage: true});

  // Saved like any edit: the texts replaced, the times as they were.
  await page.selectOption('#format', 'srt');
  await page.click('#save');
  await page.waitForFunction(() => /Saved c_proof\.srt/.test(document.getElementById('save-status').textContent));
  const saved = path.join(videos, 'c_proof.srt');
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-of', 'json', '-show_packets',
    '-show_entries', 'packet=pts_time,duration_time', saved], {encoding: 'utf8'}));
  assert.deepEqual(probe.packets.map(p => [Number(p.pts_time), Number(p.duration_time)]),
                   [[0.5, 2], [3, 2], [5.5, 2], [8, 2]]);
  const blocks = fs.readFileSync(saved, 'utf8').trim().split('\n\n');
  assert.deepEqual(blocks.map(b => b.split('\n').slice(2).join('\n')), truth);
  console.log(`find and replace: ${truth.length} subtitles corrected, undone a step at a time, saved`);
}

// The state each video of the list shows, by name.
const shownStates = page => page.$$eval('#videos option', o => Object.fromEntries(o.map(x => [x.value, x.dataset.state])));
const FOLDER_READ = {'c_proof.mp4': 'saved', 'd_recording.ts': 'read', 'e_old.avi': 'read', 'f_broken.mp4': 'failed'};

// Reads the folder in the background: the videos without subtitles (two, and one that is no
// video) wait, are read one after another and written beside, or fail; the one proofread and
// saved is left alone.
async function readsTheFolder(page) {
  for (const name of ['d_recording.srt', 'e_old.srt']) fs.rmSync(path.join(videos, name));
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#videos option[data-state]'));
  assert.deepEqual(await shownStates(page),
                   {'c_proof.mp4': 'saved', 'd_recording.ts': '', 'e_old.avi': '', 'f_broken.mp4': ''});
  const reply = page.waitForResponse(r => r.url().endsWith('/api/folder') && r.request().method() === 'POST');
  await page.click('#read-folder');
  const folderReply = await (await reply).json();
  const queued = Object.fromEntries(folderReply.videos.map(v => [v.name, v.state]));
  assert.equal(queued['c_proof.mp4'], 'saved');
  assert.deepEqual(['e_old.avi', 'f_broken.mp4'].map(n => queued[n]), ['waiting', 'waiting']);
  const langs = Object.fromEntries(folderReply.videos.map(v => [v.name, v.lang]));
  assert.deepEqual(['e_old.avi', 'f_broken.mp4'].map(n => langs[n]), ['chi', 'chi'], 'in the language chosen');
  await page.waitForFunction(() => /reading the folder/.test(document.getElementById('folder-status').textContent));
  await page.screenshot({path: path.join(screens, '11-reading-the-folder.png'), fullPage: true});
  await page.waitForFunction(() => [...document.querySelectorAll('#videos option')].every(
      o => ['read', 'failed', 'saved'].includes(o.dataset.state)), null, {timeout: 240000});
  assert.deepEqual(await shownStates(page), FOLDER_READ);
  assert.match(await page.$eval('#videos option[value="f_broken.mp4"]', o => o.title), /f_broken|video/);
  for (const name of ['d_recording.srt', 'e_old.srt']) {
    const saved = path.join(videos, name);
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-of', 'json', '-show_packets', saved],
                                          {encoding: 'utf8'}));
    assert.equal(probe.packets.length, 2, `${name}: ${fs.readFileSync(saved, 'utf8')}`);
    assert.match(fs.readFileSync(saved, 'utf8'), /我们一起去公园/);
  }
  console.log(`the folder read in the background: ${JSON.stringify(await shownStates(page))}`);
}

// Plays `name` (a format the browser cannot play) in the page: the server makes a copy (`how`)
// the player plays, its time advancing, with the saved subtitles drawn over it; nothing is
// written beside the video.
async function playsFromCopy(page, name, how, screen) {
  const beside = fs.readdirSync(videos).sort();
  await page.selectOption('#videos', name);
  await page.waitForFunction(n => document.getElementById('status').textContent.includes(`saved ${n.replace(/\.\w+$/, '')}.srt`),
                             name);
  const media = page.waitForResponse(r => r.url().endsWith('/api/media') && r.status() === 200);
  await page.locator('#time').click();
  await page.keyboard.press('Space');
  assert.equal((await (await media).json()).how, how, `${name} is played by way of a ${how}`);
  await page.waitForFunction(() => {
    const player = document.getElementById('player');
    return !player.hidden && !player.paused && player.currentTime > 1;
  }, null, {timeout: 120000});
  assert.match(await page.textContent('#status'), /Playing a copy of .* made for this browser/);
  await page.keyboard.press('Space');
  const source = await page.$eval('#player', p => p.currentSrc);
  // The whole copy, or the one being made as the page feeds it (a copy this short may be either).
  assert.match(source, /\/media\/[0-9a-f]+$|^blob:/);
  for (const [seconds, text] of [[1.5, 'Hello Tom'], [2.75, null], [4, '我们一起去公园']]) {
    await page.$eval('#player', (p, s) => new Promise(resolve => {
      p.addEventListener('seeked', resolve, {once: true});
      p.currentTime = s;
    }), seconds);
    assert.equal(await page.$eval('#overlay', o => (o.hidden ? null : o.textContent)), text, `${name} at ${seconds} s`);
  }
  assert.deepEqual(fs.readdirSync(videos).sort(), beside, 'nothing written beside the videos');
  if (screen) await page.screenshot({path: path.join(screens, screen), fullPage: true});
  await page.keyboard.press('ArrowRight');  // back to the frames
  console.log(`${name}: played from a ${how} copy, the subtitles drawn over it at 1.5 s and 4 s`);
}

// A long old AVI whose copy the server's ffmpeg makes no faster than it plays (the test slows
// it down, as a 45-minute episode's copy is on a slow machine): it plays within seconds, long
// before its copy is whole, with its subtitles over it; a time not made yet is waited for, and
// the page says so. The video then leaves the folder, which is read whole later.
async function playsWhileCopied(page) {
  const name = 'g_long.avi';
  await page.selectOption('#videos', name);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('saved g_long.srt'));
  const asked = Date.now();
  await page.locator('#time').click();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => {
    const player = document.getElementById('player');
    return !player.hidden && !player.paused && player.currentTime > 1;
  }, null, {timeout: 60000});
  const started = (Date.now() - asked) / 1000;
  const copy = () => page.evaluate(async n => (await import('/server_api.js')).api('/api/media', {name: n}), name);
  const early = await copy();
  assert.equal(early.how, 'transcode');
  assert.ok(!early.ready && early.fraction < 0.5, `the copy was ${Math.round(early.fraction * 100)}% made`);
  assert.match(await page.$eval('#player', p => p.currentSrc), /^blob:/);
  await page.waitForFunction(() => document.getElementById('overlay').textContent === 'The night train leaves at nine' &&
                                   !document.getElementById('overlay').hidden);
  assert.match(await page.textContent('#status'), /Playing a copy of g_long\.avi made for this browser, as it is made/);

  for (const [seconds, text] of [[16, '我们一起去公园'], [9, 'Keep the tickets in your coat']]) {
    const sought = Date.now();
    await page.$eval('#player', (p, s) => { p.currentTime = s; }, seconds);
    if (seconds === 16) {
      await page.waitForFunction(() => /made yet: it plays from 0:16 once that is made/.test(
          document.getElementById('status').textContent));
    }
    await page.waitForFunction(s => {
      const p = document.getElementById('player');
      return !p.seeking && p.readyState >= 3 && p.currentTime >= s && p.currentTime < s + 1.5;
    }, seconds, {timeout: 60000});
    assert.equal(await page.$eval('#overlay', o => (o.hidden ? null : o.textContent)), text, `at ${seconds} s`);
    console.log(`${name}: playing ${seconds} s ${((Date.now() - sought) / 1000).toFixed(1)} s after seeking there`);
  }
  await page.keyboard.press('Space');
  const late = await copy();
  console.log(`${name}: played ${started.toFixed(1)} s after Play, when ${Math.round(early.fraction * 100)}% ` +
              `of its copy was made (${Math.round(late.fraction * 100)}% now)`);
  await page.keyboard.press('ArrowRight');  // back to the frames
  // From here the page may still ask how far the copy of the removed video is, and is rightly
  // told it is not there.
  page.removedAt = page.problems.length;
  for (const file of [name, 'g_long.srt']) fs.rmSync(path.join(videos, file));
}

const browser = await launchChromium(work);
try {
  const context = await browser.newContext({viewport: {width: 1400, height: 900}});
  const page = await watchedPage(context);
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById('frame').naturalWidth > 0);
  if (phase === 'restarted') {
    await page.waitForFunction(() => document.querySelector('#videos option[data-state]'));
    assert.deepEqual(await shownStates(page), FOLDER_READ);
    console.log('the states of the folder survived a restart of the server');
  } else {
    await proofread(page);
  }
  const removed = (problem, i) => i >= (page.removedAt ?? Infinity) && /^404 \S+\/api\/media$/.test(problem);
  assert.deepEqual(page.problems.filter((problem, i) => !removed(problem, i)), []);
} finally {
  await browser.close();
}
console.log(`screenshots in ${screens}`);

async function proofread(page) {
  await findAndReplace(page);
  await playsWhileCopied(page);
  await playsFromCopy(page, 'd_recording.ts', 'remux', '10-played-from-copy.png');
  await playsFromCopy(page, 'e_old.avi', 'transcode');
  // The copies lie in one private folder of the server's (which browser_proof_test.sh sees
  // removed when the server ends).
  const temp = path.join(work, 'tmp');
  const folders = fs.readdirSync(temp).filter(n => n.startsWith('subtext-serve-'));
  assert.equal(folders.length, 1);
  assert.equal(fs.statSync(path.join(temp, folders[0])).mode & 0o777, 0o700);
  // Three copies begun; the long one may still be in the making.
  const files = fs.readdirSync(path.join(temp, folders[0]));
  assert.equal(files.filter(n => /^\d+\.part\.mp4$/.test(n)).length, 3, `copies: ${files}`);
  assert.ok(files.filter(n => /^\d+\.mp4$/.test(n)).length >= 2, `copies: ${files}`);
  await readsTheFolder(page);
}
