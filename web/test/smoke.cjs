// The page on a 360x640 touch phone in headless Chromium: consent, level 1's tutorial played by
// real touch events to the win, then a reload that must find the progress kept. Screenshots of
// home, the level and the win go to the output folder, with the figures as JSON.
//
//   node smoke.cjs <build/web> <output folder>
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

const [rootArg, out] = process.argv.slice(2);
const root = path.resolve(rootArg);
fs.mkdirSync(out, { recursive: true });
const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
                '.data': 'application/octet-stream' };

// A static server for build/web on loopback; nothing but these files.
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const file = path.join(root, name === '/' ? 'index.html' : name);
  if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                       'Cache-Control': 'no-store' });
  fs.createReadStream(file).pipe(res);
});

// Every wait is bounded by what the page does, checked once per frame, up to a frame budget.
const kFrames = 60 * 90;

function fail(message) {
  throw new Error(message);
}

// vexmoor-server on loopback with a fresh database, taking pages from `origin` only.
async function startServer(origin) {
  const { spawn } = require('child_process');
  const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'vexmoor-web-'));
  fs.writeFileSync(path.join(dir, 'server.json'), JSON.stringify({ cors_origins: [origin] }));
  const child = spawn(process.env.VEXMOOR_SERVER, [
    '--address', '127.0.0.1', '--port', '0', '--database', path.join(dir, 'server.db'),
    '--catalogue', path.join(__dirname, '..', '..', 'assets', 'Levels', 'profile1_levels.json'),
    '--config', path.join(dir, 'server.json')], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(parseInt(text, 10));
    });
    child.on('exit', () => reject(new Error('vexmoor-server stopped')));
  });
  return { child, port };
}

async function main() {
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
           '--autoplay-policy=user-gesture-required'],
  });
  const context = await browser.newContext({
    viewport: { width: 360, height: 640 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
  });
  const page = await context.newPage();
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  page.on('pageerror', (e) => logs.push('page error: ' + e.message));
  const cdp = await context.newCDPSession(page);
  const figures = {};

  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  const frames = async (n) => { for (let i = 0; i < n; ++i) await frame(); };
  const probe = (fn, arg) => page.evaluate(([fn, arg]) => {
    const args = fn === 'vexmoor_probe_node' ? [Module.vexmoorPage, arg] : [Module.vexmoorPage];
    const types = fn === 'vexmoor_probe_node' ? ['number', 'string'] : ['number'];
    const answer = JSON.parse(Module.ccall(fn, 'string', types, args));
    // Canvas pixels to the page's CSS pixels.
    const c = Module.canvas;
    if (answer.x !== undefined) {
      answer.x *= c.clientWidth / c.width;
      answer.y *= c.clientHeight / c.height;
    }
    return answer;
  }, [fn, arg]);
  const node = (p) => probe('vexmoor_probe_node', p);
  const play = () => probe('vexmoor_probe_play');

  async function until(what, test) {
    for (let i = 0; i < kFrames; ++i) {
      const v = await test();
      if (v) return v;
      await frame();
    }
    fail('never happened: ' + what);
  }
  // A button is tapped once it stands still (a pop-up scales in first).
  async function steady(p) {
    let last = null;
    return until(p + ' up and still', async () => {
      const n = await node(p);
      const still = n.found && n.active && last && Math.abs(n.x - last.x) < 0.5 &&
                    Math.abs(n.y - last.y) < 0.5;
      last = n.found && n.active ? n : null;
      return still ? n : null;
    });
  }
  async function touch(type, points) {
    await cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  }
  async function tap(x, y) {
    await touch('touchStart', [{ x, y }]);
    await frames(2);
    await touch('touchEnd', []);
    await frames(2);
  }
  async function swipe(x, y, way) {
    const d = { LEFT: [-1, 0], RIGHT: [1, 0], UP: [0, -1], DOWN: [0, 1] }[way];
    await touch('touchStart', [{ x, y }]);
    await frame();
    for (let i = 1; i <= 4; ++i) {
      await touch('touchMove', [{ x: x + d[0] * 10 * i, y: y + d[1] * 10 * i }]);
      await frame();
    }
    await touch('touchEnd', []);
    await frames(2);
  }
  const ready = () => until('the game running', () => page.evaluate(() => !!window.Module &&
      !!Module.vexmoorPage && !!window.vexmoorTiming && !!vexmoorTiming.firstFrame));

  const t0 = Date.now();
  await page.goto(url);
  await ready();
  figures.first_frame_ms = await page.evaluate(() => vexmoorTiming.firstFrame - vexmoorTiming.start);

  // Consent over the home page.
  const agree = await steady('Popups/UserConsent/Panel/Agree');
  figures.home_ms = await page.evaluate(() => performance.now() - vexmoorTiming.start);
  await page.screenshot({ path: path.join(out, 'home.png') });
  // Phones' browsers hold sound back until the first touch; headless Chromium may not, so the
  // state before is only recorded.
  figures.audio_before_first_touch = await page.evaluate(() =>
    Module.SDL2 && Module.SDL2.audioContext ? Module.SDL2.audioContext.state : 'none');
  await tap(agree.x, agree.y);
  await until('consent kept', async () => (await play()).consent === 'AGREE');
  // The first touch let the sound start.
  figures.audio_after_first_touch = await page.evaluate(() =>
    Module.SDL2 && Module.SDL2.audioContext ? Module.SDL2.audioContext.state : 'none');
  if (figures.audio_after_first_touch !== 'running') {
    fail('sound not running after the first touch: ' + figures.audio_after_first_touch);
  }

  // Level 1: its start pop-up, then the tutorial by touch.
  const start = await steady('Popups/LevelStart/Panel/Play');
  await tap(start.x, start.y);
  await until('the board', async () => (await play()).action !== 'wait');
  await frames(30);
  await page.screenshot({ path: path.join(out, 'level.png') });

  // Frame times while the level plays: measured by the page over the swipes.
  await page.evaluate(() => {
    window.frameTimes = [];
    let last = performance.now();
    const step = (now) => { frameTimes.push(now - last); last = now; if (!window.stopFrames) requestAnimationFrame(step); };
    requestAnimationFrame(step);
  });
  const before = await play();
  let moves = 0;
  await until('the win screen', async () => {
    const next = await node('Popups/LevelCompleted/Panel/Next');
    if (next.found && next.active) return true;
    const m = await play();
    if (m.action === 'swipe') {
      await swipe(m.x, m.y, m.direction);
      ++moves;
      await frames(20);
    } else if (m.action === 'tap') {
      await tap(m.x, m.y);
      await frames(10);
    }
    if (moves > 40) fail('level 1 not won after 40 swipes');
    return false;
  });
  const times = await page.evaluate(() => { window.stopFrames = true; return frameTimes.slice(1); });
  times.sort((a, b) => a - b);
  figures.frame_ms_median = times[Math.floor(times.length / 2)];
  figures.frame_ms_p95 = times[Math.floor(times.length * 0.95)];
  figures.swipes = moves;
  const after = await play();
  figures.frame_work_ms_mean = (after.work_ms - before.work_ms) / (after.frames - before.frames);
  await steady('Popups/LevelCompleted/Panel/Next');
  await frames(60);
  await page.screenshot({ path: path.join(out, 'win.png') });
  const won = await play();
  if (won.level !== 2) fail('after the win the next level is ' + won.level + ', not 2');

  // A hidden tab pauses the game as a minimised window does; shown again, it goes on.
  const setHidden = (hidden) => page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
    Object.defineProperty(document, 'visibilityState',
                          { value: hidden ? 'hidden' : 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  if (!(await play()).paused) fail('the game did not pause with the tab hidden');
  await setHidden(false);
  if ((await play()).paused) fail('the game stayed paused with the tab shown');

  // A reload must find the progress in IndexedDB: no consent question, level 2 next.
  await until('the save copied', () => page.evaluate(() => !!vexmoorTiming.lastSave));
  await frames(30);
  await page.reload();
  await ready();
  const kept = await until('the game after reload', async () => {
    const m = await play();
    return m.screen !== undefined && m.screen !== 0 ? m : null;
  });
  if (kept.consent !== 'AGREE') fail('consent lost on reload: "' + kept.consent + '"');
  if (kept.level !== 2) fail('progress lost on reload: next level ' + kept.level);
  const asked = await node('Popups/UserConsent/Panel/Agree');
  if (asked.found && asked.active) fail('the consent question came back after reload');

  if (kept.player <= 0) fail('no player signed in on the embedded server');

  // With a server address the page talks to vexmoor-server over fetch, across origins.
  if (process.env.VEXMOOR_SERVER) {
    const remote = await startServer(`http://127.0.0.1:${server.address().port}`);
    try {
      const other = await browser.newContext({
        viewport: { width: 360, height: 640 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
      });
      const p2 = await other.newPage();
      p2.on('console', (m) => logs.push('[remote] ' + m.text()));
      const base = encodeURIComponent(`http://127.0.0.1:${remote.port}/api/vexmoor/v1/`);
      await p2.goto(url + '?server_url=' + base);
      const signedIn = await until('a player from vexmoor-server', async () => {
        const ok = await p2.evaluate(() => !!window.Module && !!Module.vexmoorPage);
        if (!ok) return null;
        const m = JSON.parse(await p2.evaluate(() =>
          Module.ccall('vexmoor_probe_play', 'string', ['number'], [Module.vexmoorPage])));
        return m.player > 0 ? m : null;
      }).catch(() => null);
      if (!signedIn) fail('the page got no player from vexmoor-server');
      figures.remote_player = signedIn.player;
      await other.close();
    } finally {
      remote.child.kill();
    }
  }

  figures.test_seconds = (Date.now() - t0) / 1000;
  fs.writeFileSync(path.join(out, 'figures.json'), JSON.stringify(figures, null, 2) + '\n');
  fs.writeFileSync(path.join(out, 'console.log'), logs.join('\n') + '\n');
  console.log(JSON.stringify(figures));
  await browser.close();
  server.close();
}

main().catch((e) => {
  console.error('test-web: ' + e.message);
  server.close();
  process.exit(1);
});
