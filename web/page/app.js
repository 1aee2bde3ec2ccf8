// The browser remote's page: a touchpad, keys, texts, commands, programs and files, sent to the
// PC as small JSON messages over one WebSocket.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  ws: null,
  ready: false,
  credentials: null,  // {user, password} once asked for; kept only in memory
  retryMs: 1000,
  ended: false,       // the PC ended the session: no automatic reconnection
  upload: null,
};

function setStatus(text, kind) {
  const s = $('status');
  s.textContent = text;
  s.className = 'status ' + kind;
}

function send(message) {
  if (state.ws && state.ws.readyState === WebSocket.OPEN) state.ws.send(JSON.stringify(message));
}

// ---- the connection ----

function connect() {
  state.ready = false;
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  ws.binaryType = 'arraybuffer';
  state.ws = ws;
  let bye = null;
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.t === 'hello') {
      state.pc = m.pc;
      if (m.auth && !state.credentials) showLogin('');
      else send(Object.assign({t: 'login'}, state.credentials || {}));
    } else if (m.t === 'login') {
      if (m.ok) {
        state.ready = true;
        state.retryMs = 1000;
        $('login').classList.add('hidden');
        setStatus('已连接 ' + (state.pc || '电脑'), 'ok');
      } else if (m.code === 100 || m.code === 101) {
        state.credentials = null;
        showLogin(m.code === 100 ? '用户名不对，请重新输入。' : '密码不对，请重新输入。');
      } else {
        setStatus('电脑的服务没有运行，稍后重试…', 'bad');
        setTimeout(() => send(Object.assign({t: 'login'}, state.credentials || {})), 3000);
      }
    } else if (m.t === 'apps') {
      showApps(m.apps);
    } else if (m.t === 'file') {
      onFileState(m);
    } else if (m.t === 'bye') {
      bye = m.why;
    }
  };
  ws.onclose = () => {
    state.ready = false;
    if (state.upload) finishUpload(false);
    if (bye === 'link') return ended('此链接已失效。请在电脑上打开“网页遥控”，重新扫描二维码。', false);
    if (bye === 'closed') return ended('电脑断开了这个连接。', true);
    setStatus('连接中断，正在重新连接…', 'wait');
    setTimeout(connect, state.retryMs);
    state.retryMs = Math.min(state.retryMs * 2, 8000);
  };
}

function ended(text, canReconnect) {
  state.ended = true;
  setStatus(text, 'bad');
  $('endednote').textContent = text;
  $('reconnect').style.display = canReconnect ? '' : 'none';
  $('ended').classList.remove('hidden');
}

$('reconnect').onclick = () => {
  $('ended').classList.add('hidden');
  state.ended = false;
  setStatus('正在连接…', 'wait');
  connect();
};

function showLogin(note) {
  if (note) $('loginnote').textContent = note;
  $('login').classList.remove('hidden');
  setStatus('需要登录', 'wait');
}

$('loginform').onsubmit = (e) => {
  e.preventDefault();
  state.credentials = {user: $('user').value, password: $('password').value};
  send(Object.assign({t: 'login'}, state.credentials));
};

// ---- the touchpad ----

// Moves and wheel turns are added up and sent once per animation frame.
const pending = {dx: 0, dy: 0, wheel: 0, scheduled: false};
function flush() {
  pending.scheduled = false;
  const dx = Math.trunc(pending.dx), dy = Math.trunc(pending.dy);
  if (dx || dy) {
    send({t: 'move', dx, dy});
    pending.dx -= dx;
    pending.dy -= dy;
  }
  const w = Math.trunc(pending.wheel);
  if (w) {
    send({t: 'wheel', delta: w});
    pending.wheel -= w;
  }
}
function schedule() {
  if (!pending.scheduled) {
    pending.scheduled = true;
    requestAnimationFrame(flush);
  }
}
// Anything else goes after the motion that came before it.
function sendNow(message) {
  flush();
  send(message);
}

const TAP_MS = 250, TAP_SLOP = 8, HOLD_MS = 350, WHEEL_PER_PX = 4;
const pad = $('pad');
let g = null;  // the gesture under way

function centroid(touches) {
  let x = 0, y = 0;
  for (const t of touches) { x += t.clientX; y += t.clientY; }
  return {x: x / touches.length, y: y / touches.length};
}

// Pointer acceleration: slow finger movements are precise, fast ones cross the screen.
function accelerate(d, dt) {
  const speed = Math.abs(d) / Math.max(dt, 1);  // px per ms
  return d * Math.min(1 + speed * 1.6, 5) * 1.3;
}

pad.addEventListener('touchstart', (e) => {
  e.preventDefault();
  const now = e.timeStamp;
  const c = centroid(e.touches);
  if (e.touches.length === 1) {
    g = {fingers: 1, start: now, last: now, x: c.x, y: c.y, moved: 0, mode: 'tap', maxFingers: 1};
    g.holdTimer = setTimeout(() => {
      if (g && g.mode === 'tap' && g.moved < TAP_SLOP) {
        g.mode = 'drag';
        pad.classList.add('dragging');
        sendNow({t: 'button', action: 'down', button: 'left'});
      }
    }, HOLD_MS);
  } else {
    // Fingers that land together start a two-finger gesture.
    if (!g) g = {fingers: 0, start: now, last: now, x: c.x, y: c.y, moved: 0, mode: 'two', maxFingers: 0};
    clearTimeout(g.holdTimer);
    g.fingers = e.touches.length;
    g.maxFingers = Math.max(g.maxFingers, g.fingers);
    g.x = c.x; g.y = c.y;
    if (g.mode === 'tap' || g.mode === 'move') {
      g.mode = 'two';
      g.moved = 0;
    }
  }
}, {passive: false});

pad.addEventListener('touchmove', (e) => {
  e.preventDefault();
  if (!g) return;
  const now = e.timeStamp;
  const c = centroid(e.touches);
  const dx = c.x - g.x, dy = c.y - g.y, dt = now - g.last;
  g.x = c.x; g.y = c.y; g.last = now;
  g.moved += Math.abs(dx) + Math.abs(dy);
  if (e.touches.length >= 2) {
    if (g.mode === 'two' && g.moved >= TAP_SLOP) g.mode = 'scroll';
    if (g.mode === 'scroll') {
      // Natural scrolling: fingers up move the content up (the wheel turns backward).
      pending.wheel += dy * WHEEL_PER_PX;
      schedule();
    }
    return;
  }
  if (g.mode === 'tap' && g.moved >= TAP_SLOP) {
    clearTimeout(g.holdTimer);
    g.mode = 'move';
  }
  if (g.mode === 'move' || g.mode === 'drag') {
    pending.dx += accelerate(dx, dt);
    pending.dy += accelerate(dy, dt);
    schedule();
  }
}, {passive: false});

function touchEnd(e) {
  e.preventDefault();
  if (!g) return;
  if (e.touches.length > 0) {
    const c = centroid(e.touches);
    g.x = c.x; g.y = c.y;
    return;
  }
  clearTimeout(g.holdTimer);
  const quick = e.timeStamp - g.start < TAP_MS * (g.maxFingers > 1 ? 1.6 : 1);
  if (g.mode === 'tap' && quick) sendNow({t: 'button', action: 'click', button: 'left'});
  else if (g.mode === 'two' && quick) sendNow({t: 'button', action: 'click', button: 'right'});
  else if (g.mode === 'drag') {
    pad.classList.remove('dragging');
    sendNow({t: 'button', action: 'up', button: 'left'});
  }
  flush();
  g = null;
}
pad.addEventListener('touchend', touchEnd, {passive: false});
pad.addEventListener('touchcancel', touchEnd, {passive: false});

// A mouse on the page (a laptop's browser) works the pad too.
let mouse = null;
pad.addEventListener('mousedown', (e) => { mouse = {x: e.clientX, y: e.clientY, t: e.timeStamp, moved: 0}; });
pad.addEventListener('mousemove', (e) => {
  if (!mouse) return;
  const dx = e.clientX - mouse.x, dy = e.clientY - mouse.y;
  mouse.moved += Math.abs(dx) + Math.abs(dy);
  pending.dx += accelerate(dx, e.timeStamp - mouse.t);
  pending.dy += accelerate(dy, e.timeStamp - mouse.t);
  mouse.x = e.clientX; mouse.y = e.clientY; mouse.t = e.timeStamp;
  schedule();
});
pad.addEventListener('mouseup', () => {
  if (mouse && mouse.moved < TAP_SLOP) sendNow({t: 'button', action: 'click', button: 'left'});
  mouse = null;
});
pad.addEventListener('wheel', (e) => { e.preventDefault(); pending.wheel -= e.deltaY; schedule(); }, {passive: false});

$('left').onclick = () => sendNow({t: 'button', action: 'click', button: 'left'});
$('right').onclick = () => sendNow({t: 'button', action: 'click', button: 'right'});

// ---- tabs, keys, texts, commands ----

for (const b of document.querySelectorAll('.tabs button')) {
  b.onclick = () => {
    for (const o of document.querySelectorAll('.tabs button')) o.classList.toggle('on', o === b);
    for (const s of document.querySelectorAll('.tab')) s.classList.toggle('on', s.id === b.dataset.tab);
    if (b.dataset.tab === 'apps') sendNow({t: 'list'});
  };
}
for (const b of document.querySelectorAll('[data-key]')) b.onclick = () => sendNow({t: 'key', key: b.dataset.key});
for (const b of document.querySelectorAll('[data-phrase]')) {
  b.onclick = () => {
    if (b.dataset.confirm && !confirm(b.dataset.confirm)) return;
    sendNow({t: 'phrase', text: b.dataset.phrase});
  };
}
$('send').onclick = () => {
  const text = $('text').value;
  if (!text) return;
  sendNow({t: 'text', text});
  $('text').value = '';
};
$('run').onclick = () => {
  const text = $('phrase').value.trim();
  if (!text) return;
  sendNow({t: 'phrase', text});
  $('phrase').value = '';
};

// ---- running programs ----

$('refresh').onclick = () => sendNow({t: 'list'});
$('desktop').onclick = () => sendNow({t: 'desktop'});

function showApps(apps) {
  const list = $('applist');
  list.textContent = '';
  if (!apps.length) {
    const li = document.createElement('li');
    li.className = 'empty';
    li.textContent = '没有正在运行的程序';
    list.appendChild(li);
    return;
  }
  for (const a of apps) {
    const li = document.createElement('li');
    li.dataset.app = a.id;
    const img = document.createElement('img');
    img.alt = '';
    img.src = '/icon/' + a.id + '.png';
    img.onerror = () => { img.style.visibility = 'hidden'; };
    const name = document.createElement('span');
    name.textContent = a.name;
    li.append(img, name);
    li.onclick = () => sendNow({t: 'switch', app: a.id});
    list.appendChild(li);
  }
}

// ---- files from the phone to the PC ----

const CHUNK = 64 * 1024, IN_FLIGHT = 4;
const queue = [];

$('file').onchange = (e) => {
  for (const f of e.target.files) queue.push(f);
  e.target.value = '';
  nextUpload();
};

function nextUpload() {
  if (state.upload || !queue.length) return;
  if (!state.ready) {
    $('filestate').textContent = '还没有连接到电脑。';
    return;
  }
  const file = queue.shift();
  if (file.size > 0x7fffffff) {
    $('filestate').textContent = file.name + '：文件太大（最大 2 GB）。';
    return nextUpload();
  }
  state.upload = {file, offset: 0, acked: 0, inFlight: 0, ready: false};
  $('progress').max = Math.max(file.size, 1);
  $('progress').value = 0;
  $('filestate').textContent = '正在发送 ' + file.name + '…';
  send({t: 'file', name: file.name, size: file.size});
}

async function pump() {
  const u = state.upload;
  if (!u || !u.ready || u.reading) return;
  u.reading = true;
  while (state.upload === u && u.inFlight < IN_FLIGHT && u.offset < u.file.size) {
    const end = Math.min(u.offset + CHUNK, u.file.size);
    const data = await u.file.slice(u.offset, end).arrayBuffer();
    if (state.upload !== u || !state.ws || state.ws.readyState !== WebSocket.OPEN) break;
    state.ws.send(data);
    u.offset = end;
    u.inFlight++;
  }
  u.reading = false;
}

function onFileState(m) {
  const u = state.upload;
  if (!u) return;
  if (m.state === 'ready') {
    u.ready = true;
    pump();
  } else if (m.state === 'progress') {
    u.inFlight--;
    u.acked = m.done;
    $('progress').value = m.done;
    $('filestate').textContent = '正在发送 ' + u.file.name + '：' + Math.floor(100 * m.done / Math.max(u.file.size, 1)) + '%';
    pump();
  } else {
    finishUpload(m.state === 'done');
  }
}

function finishUpload(ok) {
  const u = state.upload;
  state.upload = null;
  if (ok) $('progress').value = $('progress').max;
  $('filestate').textContent = (ok ? '已发送：' : '发送失败：') + u.file.name;
  nextUpload();
}

// The link's secret is in the cookie now: the address bar shows the plain address.
if (location.pathname.startsWith('/r/')) history.replaceState(null, '', '/');
connect();
