// Drives the page of subtext-serve in headless chromium (browser_test.sh starts the server and
// renders the videos): the requests it must refuse, then a user's way through the page.
// Usage: node browser_test.mjs ADDRESS WORK
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import {launchChromium, watchedPage} from './browser_common.mjs';

const [address, work] = process.argv.slice(2);
const url = new URL(address);
const port = Number(url.port);
const entryToken = url.searchParams.get('token');
let token = '';  // the page's own, which it is given for the printed one
const origin = `http://127.0.0.1:${port}`;
const screens = path.join(work, 'screens');
const videos = path.join(work, 'videos');

// A raw request, so that Host and Origin can be anything.
function request(method, target, headers = {}, body = '') {
  return new Promise((resolve, reject) => {
    const r = http.request({host: '127.0.0.1', port, method, path: target, headers}, reply => {
      let data = '';
      reply.setEncoding('utf8');
      reply.on('data', chunk => (data += chunk));
      reply.on('end', () => resolve({status: reply.statusCode, headers: reply.headers, body: data}));
    });
    r.on('error', reject);
    r.end(body);
  });
}

// What the server refuses, asked with raw requests once the page holds its token.
async function refusals() {
  const good = {'X-Subtext-Token': token};
  const post = {...good, Origin: origin, 'Content-Type': 'application/json'};
  const cases = [
    ['no token', 'GET', '/api/videos', {}, '', 401],
    ['a wrong token', 'GET', '/?token=' + '0'.repeat(64), {}, '', 401],
    ['a wrong token in the header', 'GET', '/api/videos', {'X-Subtext-Token': 'x' + token.slice(1)}, '', 401],
    ['the printed address a second time', 'GET', `/?token=${entryToken}`, {}, '', 401],
    ['the printed token for the API', 'GET', '/api/videos', {'X-Subtext-Token': entryToken}, '', 401],
    ['the printed token traded again', 'POST', '/api/session', {'X-Subtext-Token': entryToken}, '', 401],
    ['the token in a cookie', 'GET', '/api/videos', {Cookie: `subtext_token_${port}=${token}`}, '', 401],
    ['a rebound host name', 'GET', '/api/videos', {...good, Host: `rebind.example:${port}`}, '', 421],
    ['a foreign Origin', 'POST', '/api/stop', {...post, Origin: 'http://evil.example'}, '{}', 403],
    ['a foreign Origin saving', 'POST', '/api/save', {...post, Origin: 'http://evil.example'},
     JSON.stringify({name: 'a_short.mp4', format: 'srt', cues: []}), 403],
    ['a path outside', 'GET', '/api/video?name=..%2Fsecret.txt', good, '', 403],
    ['an absolute path', 'GET', '/api/frame?name=%2Fetc%2Fpasswd&ms=0', good, '', 403],
    ['a link out of the directory', 'GET', '/api/video?name=escape.mp4', good, '', 403],
    ['saving beside a path outside', 'POST', '/api/save', post,
     JSON.stringify({name: '../secret.txt', format: 'srt', cues: []}), 403],
    ['a body that is not JSON', 'POST', '/api/run', post, '{"name":', 400],
    ['a band outside the frame', 'POST', '/api/run', post,
     JSON.stringify({name: 'a_short.mp4', bands: [[5000, 5000, 6000, 6000]]}), 400],
    ['a bad format', 'POST', '/api/save', post,
     JSON.stringify({name: 'a_short.mp4', format: 'exe', cues: []}), 400],
    ['a bad time', 'GET', '/api/frame?name=a_short.mp4&ms=soon', good, '', 400],
    ['a missing video', 'GET', '/api/video?name=none.mp4', good, '', 404],
    ['a file that is no video', 'GET', '/api/video?name=notes.mp4.txt', good, '', 422],
    ['a language not installed', 'POST', '/api/run', post,
     JSON.stringify({name: 'a_short.mp4', bands: [[0, 0, 640, 72]], lang: 'xx_none'}), 400],
    ['a language that is a path', 'POST', '/api/run', post,
     JSON.stringify({name: 'a_short.mp4', bands: [[0, 0, 640, 72]], lang: '../../../etc/passwd'}), 400],
    ['a language that is no string', 'POST', '/api/folder', post, JSON.stringify({names: [], lang: ['eng']}), 400],
  ];
  for (const [what, method, target, headers, body, status] of cases) {
    const reply = await request(method, target, headers, body);
    assert.equal(reply.status, status, `${what}: ${reply.body}`);
    assert.ok(JSON.parse(reply.body).error, `${what}: a JSON error`);
    assert.ok(!reply.body.includes(token) && !reply.body.includes(entryToken), `${what}: no token echoed`);
  }
  assert.equal(fs.readFileSync(path.join(work, 'secret.txt'), 'utf8'), 'not for the page\n');
  assert.ok(!fs.existsSync(path.join(work, 'secret.srt')));
  // The server still answers after all that.
  const listing = await request('GET', '/api/videos', good);
  assert.deepEqual(JSON.parse(listing.body).videos, ['a_short.mp4', 'b_long.mp4', 'c_russian.mp4']);
  console.log(`refused as they should be: ${cases.length} bad requests`);
}

const shot = (page, name) => page.screenshot({path: path.join(screens, name), fullPage: true});

async function waitForRunEnd(page, pattern) {
  await page.waitForFunction(p => new RegExp(p).test(document.getElementById('run-status').textContent),
                             pattern.source, {timeout: 240000});
}

async function cueTexts(page) {
  return page.$$eval('#cues textarea', areas => areas.map(a => a.value));
}

// Drags the middle of `selector` by dx, dy pixels of the page.
async function drag(page, selector, dx, dy) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2, {steps: 4});
  await page.mouse.move(x + dx, y + dy, {steps: 4});
  await page.mouse.up();
}

async function userSession(context) {
  const page = await watchedPage(context);

  // Open: the tokened address shows the page, which trades the token for its own and keeps
  // the address without it.
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById('frame').naturalWidth > 0);
  assert.equal(page.url(), `${origin}/`);
  token = await page.evaluate(() => localStorage.getItem('subtext-token'));
  assert.match(token, /^[0-9a-f]{64}$/);
  assert.notEqual(token, entryToken);
  await refusals();
  assert.deepEqual(await page.$$eval('#videos option', o => o.map(x => x.value)),
                   ['a_short.mp4', 'b_long.mp4', 'c_russian.mp4']);
  await shot(page, '1-open.png');

  // Keys step a frame and a second.
  await page.locator('#frame').click({position: {x: 5, y: 5}});  // focus the page, draw nothing
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.textContent('#time'), '0:00.040');
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal(await page.textContent('#time'), '0:01.040');
  await page.locator('#slider').fill('100');
  assert.equal(await page.textContent('#time'), '0:04.000');

  // The tool finds the subtitles at the top, where the page shows its band in place of the
  // bottom fifth.
  await page.waitForFunction(() => /^Found/.test(document.getElementById('bands-status').textContent),
                             null, {timeout: 120000});

  // Draw a band and delete it again.
  const stage = await page.locator('#frame').boundingBox();
  await page.mouse.move(stage.x + stage.width * 0.3, stage.y + stage.height * 0.4);
  await page.mouse.down();
  await page.mouse.move(stage.x + stage.width * 0.6, stage.y + stage.height * 0.55, {steps: 5});
  await page.mouse.up();
  assert.equal(await page.locator('.band').count(), 2);
  await page.locator('.band[data-index="1"] .remove').click();
  assert.equal(await page.locator('.band').count(), 1);

  // Move the band found down to the middle, and back up where it was.
  const found = await page.locator('.band').boundingBox();
  assert.ok(found.y - stage.y < stage.height / 4, 'the band found lies at the top');
  await drag(page, '.band', 0, stage.height / 2 - (found.y - stage.y));
  const middle = await page.locator('.band').boundingBox();
  assert.ok(Math.abs(middle.y - stage.y - stage.height / 2) < 5, 'the band moved to the middle');
  await shot(page, '2-band-moved.png');
  await drag(page, '.band', 0, found.y - middle.y);
  const moved = await page.locator('.band').boundingBox();
  assert.ok(Math.abs(moved.y - found.y) < 3, `the band moved back (${moved.y - found.y} px off)`);

  // Run, and see the cues.
  await page.click('#run');
  await waitForRunEnd(page, /^Done/);
  const texts = await cueTexts(page);
  const run = JSON.parse((await request('GET', '/api/run', {'X-Subtext-Token': token})).body);
  console.log(`read: ${JSON.stringify(run.cues.map(c => [c.text, Number(c.confidence.toFixed(3))]))}`);
  for (const expected of ['今天天气很好', '我们一起去公园', '晚上回家吃饭', '明天见']) {
    assert.ok(texts.includes(expected), `${expected} was read`);
  }
  await page.waitForFunction(() => document.querySelector('.cue .thumb').naturalWidth > 0);
  await shot(page, '3-cues.png');

  // The small blurred line is marked as unsure, read in pieces: merge them into one and fix
  // its reading; then move one end time, whose picture follows.
  const truth = ['今天天气很好', '我们一起去公园', '晚上回家吃饭', '明天见', '周末去爬山吧'];
  assert.ok(await page.locator('.cue.unsure').count() >= 1, 'an unsure reading is marked');
  // N goes from one cue marked to look at again to the next, showing its frame.
  const sought = () => page.$eval('#cues', l => [...l.children].findIndex(c => c.classList.contains('sought')));
  const marked = await page.$$eval('#cues .cue', rows => rows.flatMap((r, i) => (r.classList.contains('unsure') ? [i] : [])));
  await page.locator('#time').click();
  await page.keyboard.press('n');
  assert.equal(await sought(), marked[0]);
  const timeOfFirst = await page.textContent('#time');
  await page.keyboard.press('n');
  assert.equal(await sought(), marked.length > 1 ? marked[1] : marked[0]);
  if (marked.length > 1) assert.notEqual(await page.textContent('#time'), timeOfFirst);
  console.log(`marked to look at again: cues ${marked.join(', ')}, walked with N`);
  const fixedIndex = texts.findIndex(t => !truth.includes(t));
  assert.equal(fixedIndex, 4);
  while ((await page.locator('.cue').count()) > fixedIndex + 1) {
    await page.locator('.cue').nth(fixedIndex).locator('[data-action=merge]').click();
  }
  const fixed = page.locator('.cue').nth(fixedIndex).locator('textarea');
  await fixed.fill('周末去爬山吧');
  await fixed.blur();
  assert.deepEqual(await cueTexts(page), truth);
  assert.equal(await page.locator('.cue.unsure').count(), 0);
  const second = page.locator('.cue').nth(1);
  const endBefore = await second.locator('.end').textContent();
  await second.locator('[data-action=end-earlier]').click();
  const endAfter = await page.locator('.cue').nth(1).locator('.end').textContent();
  assert.notEqual(endAfter, endBefore);
  // The row is drawn anew; its picture is asked for once the row is seen, a moment later.
  await page.waitForFunction(() => /ms=\d+/.test(document.querySelectorAll('.cue')[1].querySelector('.thumb').dataset.src ?? ''),
                             null, {timeout: 10000});
  // Delete one and undo it.
  const count = await page.locator('.cue').count();
  await page.locator('.cue').nth(3).locator('[data-action=delete]').click();
  assert.equal(await page.locator('.cue').count(), count - 1);
  await page.click('#undo');
  assert.equal(await page.locator('.cue').count(), count);

  // Export SRT: saved beside the video, and offered as a download.
  await page.selectOption('#format', 'srt');
  await page.click('#save');
  await page.waitForSelector('#download:not([hidden])');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  const downloaded = path.join(work, 'downloaded.srt');
  await download.saveAs(downloaded);
  const saved = path.join(videos, 'a_short.srt');
  assert.equal(fs.readFileSync(downloaded, 'utf8'), fs.readFileSync(saved, 'utf8'));
  await shot(page, '4-saved.png');
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-of', 'json', '-show_packets',
    '-show_entries', 'packet=pts_time,duration_time', '-show_data', saved], {encoding: 'utf8'}));
  assert.equal(probe.packets.length, count);
  const secondPacket = probe.packets[1];
  const endMs = Math.round((Number(secondPacket.pts_time) + Number(secondPacket.duration_time)) * 1000);
  const shownEnd = endAfter.split(':');
  assert.equal(endMs, Math.round((Number(shownEnd[0]) * 60 + Number(shownEnd[1])) * 1000));
  const blocks = fs.readFileSync(saved, 'utf8').trim().split('\n\n');
  assert.deepEqual(blocks.map(b => b.split('\n').slice(2).join('\n')), truth);
  console.log(`saved ${saved}: ffprobe reads ${probe.packets.length} subtitles, the second ending at ${endMs} ms`);

  // ASS too, each event placed where its band lies.
  await page.selectOption('#format', 'ass');
  await page.click('#save');
  await page.waitForFunction(() => /Saved a_short\.ass/.test(document.getElementById('save-status').textContent));
  const ass = path.join(videos, 'a_short.ass');
  const assProbe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-of', 'json', '-show_packets', ass],
                                           {encoding: 'utf8'}));
  assert.equal(assProbe.packets.length, count);
  assert.match(fs.readFileSync(ass, 'utf8'), /\\pos\(/);

  // Reopening the video shows the saved cues again.
  await page.reload();
  await page.waitForFunction(() => /saved a_short\.srt/.test(document.getElementById('status').textContent));
  assert.equal((await cueTexts(page))[fixedIndex], '周末去爬山吧');

  // Play: Space plays the video in the page and pauses it; the cue of each moment is drawn
  // over it, in the band found (a saved file tells no place), and marked in the list.
  await page.waitForFunction(() => /^Found/.test(document.getElementById('bands-status').textContent),
                             null, {timeout: 120000});
  await page.locator('#time').click();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => {
    const player = document.getElementById('player');
    return !player.hidden && !player.paused && player.currentTime > 0.3;
  }, null, {timeout: 60000});
  await page.keyboard.press('Space');
  assert.ok(await page.$eval('#player', p => p.paused), 'Space pauses');
  for (const [seconds, text, row] of [[1.5, '今天天气很好', 0], [2.75, null, -1], [4, '我们一起去公园', 1]]) {
    await page.$eval('#player', (p, s) => new Promise(resolve => {
      p.addEventListener('seeked', resolve, {once: true});
      p.currentTime = s;
    }), seconds);
    assert.equal(await page.$eval('#overlay', o => (o.hidden ? null : o.textContent)), text, `at ${seconds} s`);
    assert.equal(await page.$eval('#cues', l => [...l.children].findIndex(c => c.classList.contains('current'))),
                 row, `the cue marked at ${seconds} s`);
  }
  const overlay = await page.locator('#overlay').boundingBox();
  const picture = await page.locator('#player').boundingBox();
  assert.ok(overlay.y < picture.y + picture.height / 4, 'the cue is drawn where its band lies, at the top');
  assert.equal(await page.textContent('#time'), '0:04.000');
  await shot(page, '7-playing.png');
  await page.keyboard.press('ArrowRight');
  assert.ok(await page.$eval('#player', p => p.hidden), 'stepping goes back to the frames');
  assert.equal(await page.textContent('#time'), '0:04.040');
  console.log('played in the page: the cues drawn over the video at 1.5 s and 4 s, none between');

  // The timeline: a block a cue; an edge dragged moves that boundary to a whole frame, which the
  // saved file keeps; clicking the strip shows that time.
  await page.click('#zoom-in');
  await page.click('#zoom-in');  // 160 pixels a second: a frame is 6.4 pixels
  assert.equal(await page.locator('#timeline .block').count(), 5);
  const endEdge = page.locator('#timeline .block[data-index="1"] .edge.end');
  await endEdge.scrollIntoViewIfNeeded();
  const edgeBox = await endEdge.boundingBox();
  const endBeforeDrag = await page.locator('.cue').nth(1).locator('.end').textContent();
  await page.mouse.move(edgeBox.x + edgeBox.width / 2, edgeBox.y + edgeBox.height / 2);
  await page.mouse.down();
  await page.mouse.move(edgeBox.x + edgeBox.width / 2 + 50, edgeBox.y + edgeBox.height / 2, {steps: 6});
  await page.mouse.up();
  const dragged = await page.locator('.cue').nth(1).locator('.end').textContent();
  const draggedMs = Math.round(Number(dragged.split(':')[1]) * 1000);
  assert.ok(draggedMs > 5100 && draggedMs < 5400, `dragged from ${endBeforeDrag} to ${dragged}`);
  assert.equal(draggedMs % 40, 0, 'the end lands on a whole frame');
  await page.selectOption('#format', 'srt');
  await page.click('#save');
  await page.waitForFunction(() => /Saved a_short\.srt/.test(document.getElementById('save-status').textContent));
  const savedEnd = fs.readFileSync(saved, 'utf8').split('\n\n')[1].split('\n')[1].split(' --> ')[1];
  assert.equal(savedEnd, `00:00:${dragged.split(':')[1].replace('.', ',')}`);
  await page.click('#undo');
  assert.equal(await page.locator('.cue').nth(1).locator('.end').textContent(), endBeforeDrag);
  await page.click('#zoom-out');
  await page.click('#zoom-out');  // 40 pixels a second again
  await page.locator('#timeline').evaluate(t => { t.scrollLeft = 0; });
  const strip = await page.locator('#timeline-strip').boundingBox();
  await page.mouse.click(strip.x + 8.5 * 40, strip.y + 4);
  const clicked = Number((await page.textContent('#time')).split(':')[1]);
  assert.ok(Math.abs(clicked - 8.5) <= 0.05, `a click at 8.5 s shows ${clicked} s`);
  await page.waitForFunction(() => [...document.querySelectorAll('.cue .thumb')].every(i => i.naturalWidth > 0));
  await shot(page, '8-timeline.png');
  console.log(`timeline: an end dragged from ${endBeforeDrag} to ${dragged}, saved so, undone`);

  // A longer video: stop the run midway; what was read stays.
  await page.selectOption('#videos', 'b_long.mp4');
  await page.waitForFunction(() => /0:59|1:00/.test(document.getElementById('status').textContent));
  // Whether the tool finds its band or not, the band shown (found, or the bottom fifth) holds
  // the subtitles.
  await page.waitForFunction(() => /^Found|bottom fifth/.test(document.getElementById('bands-status').textContent),
                             null, {timeout: 120000});
  console.log(`long video: ${await page.textContent('#bands-status')}`);
  await page.click('#run');
  await page.waitForFunction(() => document.querySelectorAll('#cues .cue').length >= 2,
                             null, {timeout: 120000});
  await page.click('#stop');
  await waitForRunEnd(page, /^Stopped/);
  const progress = await page.$eval('#progress', p => p.value);
  const kept = await page.locator('.cue').count();
  assert.ok(kept >= 2 && kept < 20, `kept ${kept} subtitles of 20`);
  assert.ok(progress < 0.9, `stopped at ${progress}`);
  await shot(page, '5-stopped.png');
  console.log(`stopped at ${Math.round(progress * 100)}% with ${kept} subtitles kept`);

  // Another language: the control offers chi (the server's default) and the packs installed;
  // Russian chosen there reads the Russian video's lines, which the Chinese engine cannot.
  const offered = await page.$$eval('#lang option', o => o.map(x => x.value));
  assert.equal(await page.$eval('#lang', l => l.value), 'chi');
  assert.ok(offered[0] === 'chi' && offered.includes('rus'), `offered: ${offered}`);
  await page.selectOption('#videos', 'c_russian.mp4');
  await page.waitForFunction(() => /^Found|bottom fifth/.test(document.getElementById('bands-status').textContent),
                             null, {timeout: 120000});
  await page.selectOption('#lang', 'rus');
  await page.click('#run');
  await waitForRunEnd(page, /^Done: .* read in Russian\.$/);
  const russian = await cueTexts(page);
  const russianRun = JSON.parse((await request('GET', '/api/run', {'X-Subtext-Token': token})).body);
  assert.equal(russianRun.lang, 'rus');
  const lines = ['Где ты был вчера?', 'Мы едем домой.', 'Спокойной ночи'];
  assert.ok(russian.length >= 2 && russian.every(t => /[А-Яа-я]{3}/.test(t)), `read: ${russian}`);
  assert.ok(russian.filter(t => lines.includes(t)).length >= 2, `read: ${russian}`);
  await shot(page, '12-another-language.png');
  console.log(`read in Russian, chosen on the page: ${JSON.stringify(russian)}`);
  assert.deepEqual(page.problems, []);
  await page.close();

  // In the browser too: a wrong token gets an explanation, not the page.
  const stranger = await context.browser().newPage();
  const reply = await stranger.goto(`${origin}/?token=wrong`);
  assert.equal(reply.status(), 401);
  assert.match(await stranger.textContent('body'), /valid token/);
  await stranger.screenshot({path: path.join(screens, '6-wrong-token.png')});
  await stranger.close();
}

// Two tabs on two videos, one of them reading: neither's subtitles nor saves touch the other's.
async function twoTabs(context) {
  const longSrt = path.join(videos, 'b_long.srt');
  const shortSrt = path.join(videos, 'a_short.srt');
  fs.rmSync(longSrt, {force: true});
  const savedShort = fs.readFileSync(shortSrt, 'utf8');
  const [reading, other] = [await context.newPage(), await context.newPage()];
  const problems = [];
  for (const page of [reading, other]) {
    page.on('pageerror', e => problems.push(e.message));
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => /saved a_short\.srt/.test(document.getElementById('status').textContent));
  }
  const shortTexts = await cueTexts(other);
  assert.equal(shortTexts.length, 5);

  // The first tab reads the long video.
  await reading.selectOption('#videos', 'b_long.mp4');
  await reading.waitForFunction(() => /0:59|1:00/.test(document.getElementById('status').textContent));
  await reading.click('#run');
  await reading.waitForFunction(() => document.querySelectorAll('#cues .cue').length >= 2, null, {timeout: 120000});

  // Meanwhile the second tab, on the short video, keeps its own list, edits and saves it.
  assert.deepEqual(await cueTexts(other), shortTexts);
  await other.waitForFunction(() => /Reading b_long\.mp4/.test(document.getElementById('run-status').textContent));
  const first = other.locator('.cue').nth(0).locator('textarea');
  await first.fill('今天天气真好');
  await first.blur();
  await other.click('#save');
  await other.waitForFunction(() => /Saved a_short\.srt/.test(document.getElementById('save-status').textContent));
  assert.ok(!fs.existsSync(longSrt), 'saving the short video wrote nothing for the long one');
  assert.match(fs.readFileSync(shortSrt, 'utf8'), /今天天气真好/);

  // The reading tab switches to the short video during the run: it shows that video's saved
  // subtitles, and the run's go on arriving in the long video's list only.
  await reading.selectOption('#videos', 'a_short.mp4');
  await reading.waitForFunction(() => /saved a_short\.srt/.test(document.getElementById('status').textContent));
  const before = await cueTexts(reading);
  assert.deepEqual(before, shortTexts);
  await reading.waitForTimeout(1500);
  assert.deepEqual(await cueTexts(reading), before, 'no cue of the run came into another video');
  await reading.selectOption('#videos', 'b_long.mp4');
  await reading.waitForFunction(() => document.querySelectorAll('#cues .cue').length >= 3, null, {timeout: 120000});
  // An edit during the run is kept: later readings wait for the user's word.
  const mine = reading.locator('.cue').nth(0).locator('textarea');
  await mine.fill('我改的');
  await mine.blur();
  // On a fast machine the run may end before Stop is pressed; the edit must stand either way.
  await reading.locator('#stop').click({timeout: 5000}).catch(() => {});
  await waitForRunEnd(reading, /^(Stopped|Done)/);
  assert.equal((await cueTexts(reading))[0], '我改的');
  if (await reading.locator('#take-run').isVisible()) {
    await reading.click('#take-run');
    assert.notEqual((await cueTexts(reading))[0], '我改的');
    await reading.click('#undo');
    assert.equal((await cueTexts(reading))[0], '我改的');
  }
  const longTexts = await cueTexts(reading);
  await reading.click('#save');
  await reading.waitForFunction(() => /Saved b_long\.srt/.test(document.getElementById('save-status').textContent));
  const longSaved = fs.readFileSync(longSrt, 'utf8');
  assert.equal(longSaved.trim().split('\n\n').length, longTexts.length);
  assert.ok(!/今天|明天|周末/.test(longSaved), 'the long video\'s file holds none of the short one\'s');
  assert.match(fs.readFileSync(shortSrt, 'utf8'), /今天天气真好/);
  assert.deepEqual(await cueTexts(other), ['今天天气真好', ...shortTexts.slice(1)]);
  assert.deepEqual(problems, []);
  fs.writeFileSync(shortSrt, savedShort);
  console.log(`two tabs: ${longTexts.length} subtitles of the long video saved apart from the short one's edit`);
  await reading.close();
  await other.close();
}

// The page's token goes to its own server only: a server on another port of 127.0.0.1, visited
// and fetched from by the same browser, sees neither token in any header.
async function noTokenElsewhere(context) {
  const seen = [];
  const other = http.createServer((request, reply) => {
    seen.push(JSON.stringify(request.headers));
    reply.writeHead(200, {'Content-Type': 'text/html'});
    reply.end('<!doctype html><img src="/pixel.png"><script>fetch("/data")</script>');
  });
  await new Promise(resolve => other.listen(0, '127.0.0.1', resolve));
  const otherOrigin = `http://127.0.0.1:${other.address().port}`;
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => document.getElementById('frame').naturalWidth > 0);
  await page.goto(`${otherOrigin}/`);
  await page.waitForLoadState('networkidle');
  await page.evaluate(async o => { await fetch(`${o}/api/videos`, {mode: 'no-cors', credentials: 'include'}); },
                      otherOrigin);
  await page.close();
  other.close();
  assert.ok(seen.length >= 3, `the other server was asked ${seen.length} times`);
  for (const headers of seen) {
    assert.ok(!headers.includes(token) && !headers.includes(entryToken), `a token went to another port: ${headers}`);
  }
  console.log(`another port of 127.0.0.1 got ${seen.length} requests from the browser, none with a token`);
}

const browser = await launchChromium(work);
try {
  const context = await browser.newContext({viewport: {width: 1400, height: 900}, acceptDownloads: true});
  await userSession(context);
  await twoTabs(context);
  await noTokenElsewhere(context);
} finally {
  await browser.close();
}
console.log(`screenshots in ${screens}`);
