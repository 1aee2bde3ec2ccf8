#!/usr/bin/env node
// The browser remote's page in a real browser: Debian's chromium, headless, with touch
// emulation, against `ztserver --headless --backend sim --trace`. Every gesture must come out as
// the desktop actions in the trace; without the link's secret nothing happens at all.
//
// Usage: node browser_test.js --server PATH --fixture desktop.json [--screenshots DIR]
//        [--chromium /usr/bin/chromium]
'use strict';

const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

function args() {
  const out = {chromium: '/usr/bin/chromium'};
  const a = process.argv.slice(2);
  for (let i = 0; i < a.length; i += 2) out[a[i].replace(/^--/, '')] = a[i + 1];
  return out;
}
const opts = args();
let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.error('puppeteer-core is missing: run scripts/deps (npm ci in tests/web)');
  process.exit(1);
}
if (!fs.existsSync(opts.chromium)) {
  console.error(`no browser at ${opts.chromium}: run scripts/deps (Debian's chromium)`);
  process.exit(1);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zt-web-'));
const trace = path.join(work, 'trace.jsonl');

// ---- the server, with its console ----

class Server {
  constructor() {
    this.lines = [];
    this.waiters = [];
    this.proc = spawn(opts.server, ['--headless', '--backend', 'sim', '--sim-desktop', opts.fixture,
      '--trace', trace, '--data-dir', work, '--port', '0', '--discovery-port', '0',
      '--listen-address', '127.0.0.1', '--web-port', '0'], {stdio: ['pipe', 'pipe', 'inherit']});
    readline.createInterface({input: this.proc.stdout}).on('line', (line) => {
      this.lines.push(line);
      this.waiters = this.waiters.filter((w) => !w(line));
    });
  }
  // The next line starting with `prefix` (from now on), within 10 s.
  next(prefix) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "${prefix}" line from the server`)), 10000);
      this.waiters.push((line) => {
        if (!line.startsWith(prefix)) return false;
        clearTimeout(timer);
        resolve(line);
        return true;
      });
    });
  }
  send(line) { this.proc.stdin.write(line + '\n'); }
  async quit() {
    const ended = new Promise((resolve) => this.proc.on('exit', resolve));
    this.send('quit');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 10000);
    await ended;
    clearTimeout(timer);
  }
}

function traceEvents() {
  if (!fs.existsSync(trace)) return [];
  return fs.readFileSync(trace, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
      .filter((e) => e.ev !== 'notify');
}

// Polls the trace (the server writes it as it acts) until `done(events)` holds.
async function traceUntil(what, done, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const events = traceEvents();
    if (done(events)) return events;
    if (Date.now() > end) throw new Error(`trace: ${what} did not happen; trace: ${JSON.stringify(events)}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const mouse = (events, flags) => events.filter((e) => e.ev === 'mouse' && e.flags === flags);

async function main() {
  const server = new Server();
  const ready = await server.next('ready ');
  const webPort = Number(/ web=(\d+)/.exec(ready)[1]);
  server.send('web link');
  const link = (await server.next('web: on ')).split(' ').pop();
  assert.match(link, new RegExp(`^http://127\\.0\\.0\\.1:${webPort}/r/[0-9a-f]{32}$`));
  const base = `http://127.0.0.1:${webPort}`;

  const browser = await puppeteer.launch({
    executablePath: opts.chromium,
    headless: true,
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
  const shots = opts.screenshots;
  if (shots) fs.mkdirSync(shots, {recursive: true});
  const shot = async (page, name) => {
    if (shots) await page.screenshot({path: path.join(shots, name + '.png')});
  };
  try {
    // ---- without the secret: refused, and nothing happens ----
    const stranger = await (await browser.createBrowserContext()).newPage();
    assert.equal((await stranger.goto(base + '/')).status(), 403);
    assert.equal((await stranger.goto(base + '/r/' + '0'.repeat(32))).status(), 403);
    const wsRefused = await stranger.evaluate((url) => new Promise((resolve) => {
      const ws = new WebSocket(url);
      ws.onopen = () => resolve(false);
      ws.onerror = () => resolve(true);
    }), `ws://127.0.0.1:${webPort}/ws`);
    assert.ok(wsRefused, 'the WebSocket opened without the secret');

    // ---- the phone: touch, portrait ----
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setUserAgent('Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 ' +
        '(KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36');
    await page.setViewport({width: 390, height: 780, deviceScaleFactor: 2, isMobile: true, hasTouch: true});
    assert.equal((await page.goto(link)).status(), 200);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('已连接'));
    assert.equal(new URL(page.url()).pathname, '/', 'the secret stayed in the address bar');
    assert.equal(await page.evaluate(() => document.cookie), '', 'the cookie is readable by the page');
    server.send('devices');
    assert.match(await server.next('device: '), /浏览器-Android Android/);
    assert.deepEqual(traceEvents(), [], 'the stranger moved something');
    await shot(page, 'touchpad');

    const cdp = await page.createCDPSession();
    const box = await (await page.$('#pad')).boundingBox();
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map(([x, y], id) => ({x, y, id})),
    });
    // Gestures take time as fingers do (frames of ~16 ms); the results are awaited in the trace.
    const frame = () => new Promise((r) => setTimeout(r, 16));
    async function gesture(fingers, dx, dy, steps) {
      let pts = fingers.map(([x, y]) => [x, y]);
      await touch('touchStart', pts);
      for (let i = 0; i < steps; i++) {
        await frame();
        pts = pts.map(([x, y]) => [x + dx / steps, y + dy / steps]);
        await touch('touchMove', pts);
      }
      await touch('touchEnd', []);
    }

    // A one-finger drag moves the pointer right and down, with acceleration.
    await gesture([[cx - 60, cy - 40]], 120, 60, 8);
    let events = await traceUntil('pointer motion', (ev) => {
      const moves = mouse(ev, 1);
      return moves.reduce((s, e) => s + e.dx, 0) >= 120 && moves.reduce((s, e) => s + e.dy, 0) >= 60;
    });
    assert.ok(mouse(events, 1).length >= 2, 'moves not coalesced per frame but sent at all');
    assert.ok(mouse(events, 1).length <= 9, 'moves not coalesced');

    // A tap is a left click.
    let before = traceEvents().length;
    await touch('touchStart', [[cx, cy]]);
    await touch('touchEnd', []);
    // The drag's last coalesced move may still arrive after its sum was reached: only the
    // buttons count here.
    const buttons = (ev) => ev.slice(before).filter((e) => !(e.ev === 'mouse' && e.flags === 1));
    events = await traceUntil('left click', (ev) => buttons(ev).length >= 2);
    assert.deepEqual(buttons(events).map((e) => e.flags), [2, 4]);

    // A two-finger tap is a right click.
    before = traceEvents().length;
    await touch('touchStart', [[cx - 20, cy], [cx + 20, cy]]);
    await touch('touchEnd', []);
    events = await traceUntil('right click', (ev) => buttons(ev).length >= 2);
    assert.deepEqual(buttons(events).map((e) => e.flags), [8, 16]);

    // A two-finger drag upwards turns the wheel backward (the content follows the fingers).
    before = traceEvents().length;
    await gesture([[cx - 20, cy + 60], [cx + 20, cy + 60]], 0, -120, 8);
    events = await traceUntil('wheel', (ev) => mouse(ev.slice(before), 0x800).reduce((s, e) => s + e.data, 0) <= -240);
    assert.ok(events.slice(before).every((e) => e.flags === 0x800), 'a scroll also clicked or moved');

    // Press and drag: the button is held while the pointer moves.
    before = traceEvents().length;
    await touch('touchStart', [[cx, cy]]);
    await page.waitForFunction(() => document.getElementById('pad').classList.contains('dragging'));
    let pts = [[cx, cy]];
    for (let i = 0; i < 5; i++) {
      await frame();
      pts = [[pts[0][0] + 10, pts[0][1]]];
      await touch('touchMove', pts);
    }
    await touch('touchEnd', []);
    events = await traceUntil('drag', (ev) => mouse(ev.slice(before), 4).length === 1);
    const flags = events.slice(before).map((e) => e.flags);
    assert.equal(flags[0], 2);
    assert.equal(flags[flags.length - 1], 4);
    assert.ok(flags.slice(1, -1).every((f) => f === 1) && flags.length > 2, `drag: ${flags}`);

    // A text through the phone's text command: one input-method message per UTF-16 unit.
    const text = '你好, world 😀';
    before = traceEvents().length;
    await page.focus('#text');
    await page.keyboard.sendCharacter(text);
    await page.tap('#send');
    const units = Array.from({length: text.length}, (_, i) => text.charCodeAt(i));
    events = await traceUntil('text', (ev) => ev.length >= before + units.length);
    assert.deepEqual(events.slice(before), units.map((u) => ({ev: 'ime', unicode: true, param: u})));
    assert.equal(await page.$eval('#text', (t) => t.value), '');

    // Named keys and a phrase.
    before = traceEvents().length;
    await page.tap('[data-key="paste"]');
    events = await traceUntil('paste', (ev) => ev.length >= before + 4);
    assert.deepEqual(events.slice(before).map((e) => [e.vk, e.up]), [[0x11, false], [0x56, false], [0x56, true], [0x11, true]]);
    await page.tap('[data-tab="phrases"]');
    before = traceEvents().length;
    await page.tap('[data-phrase="计算器"]');
    events = await traceUntil('phrase', (ev) => ev.length > before);
    assert.equal(events[before].ev, 'launch');
    assert.equal(events[before].file, 'calc.exe');
    await shot(page, 'phrases');

    // The running programs with their icons; a tap brings one to the front.
    await page.tap('[data-tab="apps"]');
    await page.waitForSelector('#applist li[data-app]');
    const names = await page.$$eval('#applist li[data-app] span', (s) => s.map((e) => e.textContent));
    assert.deepEqual(names, ['notepad', 'calc']);
    await page.waitForFunction(() => [...document.querySelectorAll('#applist img')].every((i) => i.complete && i.naturalWidth === 32));
    await shot(page, 'programs');
    before = traceEvents().length;
    await page.tap('#applist li:nth-child(2)');
    events = await traceUntil('switch', (ev) => ev.some((e, i) => i >= before && e.ev === 'activate'));
    assert.deepEqual(events.slice(before).find((e) => e.ev === 'activate'), {ev: 'activate', window: 2, restored: true});

    // A file from the phone: whole, under its name, no .part left.
    await page.tap('[data-tab="files"]');
    const data = crypto.randomBytes(300 * 1024 + 17);
    const upload = path.join(work, 'from-phone.bin');
    fs.writeFileSync(upload, data);
    await (await page.$('#file')).uploadFile(upload);
    await page.waitForFunction(() => document.getElementById('filestate').textContent.startsWith('已发送'), {timeout: 30000});
    const saved = path.join(work, 'Desktop', 'from-phone.bin');
    assert.ok(fs.readFileSync(saved).equals(data), 'the upload differs');
    assert.ok(!fs.existsSync(saved + '.part'), 'a .part file was left');
    await shot(page, 'files');

    // A new link: the page is told at once, the old cookie opens nothing.
    server.send('web link new');
    await server.next('web: on ');
    await page.waitForFunction(() => !document.getElementById('ended').classList.contains('hidden'));
    assert.match(await page.$eval('#endednote', (e) => e.textContent), /链接已失效/);
    await shot(page, 'new-link');
    const stale = await context.newPage();
    before = traceEvents().length;
    assert.equal((await stale.goto(base + '/')).status(), 403);
    assert.equal(traceEvents().length, before);
    console.log('browser test: passed');
  } finally {
    await browser.close();
    await server.quit();
    fs.rmSync(work, {recursive: true, force: true});
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
