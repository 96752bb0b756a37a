// The object browser in headless Chromium against a zelhost serve of its own on 127.0.0.1:
// browsing, editing, creating and deleting, importing, hostile texts, and tokens.
//
// Needs: ZELHOST (the program), ZEL_EXAMPLES (examples/objects.xml), ZEL_WEB_ROOT (web/),
// ZEL_NODE_MODULES (where npm ci put playwright-core), ZEL_SHOTS (the screenshots' folder);
// CHROMIUM optional (else chromium on PATH). Exits 77 (skipped) only when no Chromium is there.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import net from 'node:net';
import { accessSync, chmodSync, constants, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

function findChromium() {
  const candidates = process.env.CHROMIUM ? [process.env.CHROMIUM] : [];
  for (const folder of (process.env.PATH ?? '').split(':'))
    for (const name of ['chromium', 'chromium-browser']) candidates.push(path.join(folder, name));
  for (const candidate of candidates) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // the next one
    }
  }
  return null;
}

const chromiumPath = findChromium();
if (!chromiumPath) {
  console.log('skipped: no Chromium on PATH (install the chromium package, or set CHROMIUM)');
  process.exit(77);
}
const { chromium } = createRequire(path.resolve(env('ZEL_NODE_MODULES'), 'x.js'))('playwright-core');

const writeToken = 'w'.repeat(20) + Math.random().toString(36).slice(2);
const readToken = 'r'.repeat(20) + Math.random().toString(36).slice(2);
const shots = env('ZEL_SHOTS');
mkdirSync(shots, { recursive: true });
const scratch = mkdtempSync(path.join(tmpdir(), 'zel-web-'));
const database = path.join(scratch, 'objects.db');
const zelEnv = {
  ...process.env,
  ZEL_REGISTRY: path.join(scratch, 'registry.xml'),
  HOME: path.join(scratch, 'home'),
  XDG_STATE_HOME: path.join(scratch, 'state'),
};
delete zelEnv.ZEL_MODULE;

let origin = '';
let browser = null;

const servers = [];

// Starts zelhost serve with these doors and answers the first door it
// announces ("http://127.0.0.1:PORT", "https://...", "unix:PATH").
function startServer(doors) {
  for (const [name, token] of [['write', writeToken], ['read', readToken]]) {
    writeFileSync(path.join(scratch, name), token + '\n');
    chmodSync(path.join(scratch, name), 0o600);
  }
  const child = spawn(env('ZELHOST'), ['--db', database, 'serve', ...doors,
    '--token-file', path.join(scratch, 'write'), '--read-token-file', path.join(scratch, 'read'),
    '--web-root', env('ZEL_WEB_ROOT'), '--workers', '2'], { env: zelEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  servers.push(child);
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no door announced in 20 s: ${log}`)), 20000);
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /listening on (\S+)/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`zelhost serve ended (${code}): ${log}`)));
  });
}

async function stopServer(child) {
  if (child.exitCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await ended;
}

// The API as a script would call it, to set up and to check what is stored.
async function api(method, target, { token = writeToken, body, type = 'application/json', accept } = {}) {
  const headers = { Authorization: `Bearer ${token}` };
  if (body !== undefined) headers['Content-Type'] = type;
  if (accept) headers.Accept = accept;
  const response = await fetch(origin + target, { method, headers, body });
  const text = await response.text();
  return { status: response.status, text, json: () => JSON.parse(text) };
}

async function storedCount() {
  return (await api('GET', '/v1/objects?limit=1&count=1')).json().count;
}

// A page of its own context, which records every dialog, every request and
// every error of the page; requests to anywhere but the server are stopped
// (never sent) and recorded.
async function openPage(t, { width = 1280, height = 900, server = origin } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const seen = { dialogs: [], requests: [], elsewhere: [], errors: [] };
  page.on('dialog', (dialog) => {
    seen.dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  page.on('pageerror', (error) => seen.errors.push(error.message));
  await context.route('**/*', (route) => {
    const url = route.request().url();
    seen.requests.push(url);
    if (url.startsWith(server + '/') || url.startsWith('data:')) return route.continue();
    seen.elsewhere.push(url);
    return route.abort();
  });
  t.after(() => context.close());
  return { page, seen };
}

async function signIn(page, token = writeToken) {
  await page.goto(origin + '/');
  await page.locator('#token:focus').waitFor();
  await page.getByLabel('Bearer token').fill(token);
  await page.getByRole('button', { name: 'Sign in' }).click();
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
}

// The attributes the form shows, in order, as [name, value].
async function shownAttributes(page) {
  return page.locator('#attributes tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.querySelectorAll('input')].map((input) => input.value)));
}

// Waits until the list shows exactly these identifiers.
async function listed(page, ids) {
  await page.waitForFunction((expected) => JSON.stringify(
    [...document.querySelectorAll('#object-list tbody button.open')].map((b) => b.textContent)) === expected,
  JSON.stringify(ids), { timeout: 10000 });
}

before(async () => {
  const seeded = spawnSync(env('ZELHOST'), ['--db', database, 'put', env('ZEL_EXAMPLES')], { env: zelEnv, encoding: 'utf8' });
  assert.equal(seeded.status, 0, seeded.stderr);
  origin = await startServer(['--listen', '127.0.0.1:0']);
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args, timeout: 30000 });
});

after(async () => {
  await browser?.close();
  for (const child of servers) await stopServer(child);
  rmSync(scratch, { recursive: true, force: true });
});

describe('the object browser', { timeout: 240000 }, () => {
  test('is served without a token with its security headers; the API asks for one', async (t) => {
    const served = await fetch(origin + '/');
    assert.equal(served.status, 200);
    assert.match(served.headers.get('content-type'), /^text\/html/);
    assert.match(served.headers.get('content-security-policy'), /default-src 'none'; script-src 'self'/);
    assert.equal(served.headers.get('x-content-type-options'), 'nosniff');
    const again = await fetch(origin + '/', { headers: { 'If-None-Match': served.headers.get('etag') } });
    assert.equal(again.status, 304);
    const script = await fetch(origin + '/ui/app.js');
    assert.match(script.headers.get('content-type'), /^text\/javascript/);
    const objects = await fetch(origin + '/v1/objects');
    assert.equal(objects.status, 401);
    assert.equal(objects.headers.get('cache-control'), 'no-store');
    // In the browser: the page loads and asks for the token before it shows anything.
    const { page, seen } = await openPage(t);
    await page.goto(origin + '/');
    await page.locator('#token:focus').waitFor();
    assert.match(await page.locator('#sign-in-reason').textContent(), /needs a token/);
    assert.equal(await page.locator('#main').isHidden(), true);
    await shot(page, 'sign-in');
    assert.deepEqual(seen.errors, []);
  });

  test('browses by class and pages, searches by prefix, and reads one object', async (t) => {
    const { page, seen } = await openPage(t);
    await signIn(page);
    await page.locator('#count').filter({ hasText: `${await storedCount()} objects stored` }).waitFor();
    await page.getByLabel('Class', { exact: true }).first().selectOption('Router');
    await page.getByLabel('Per page').selectOption('25');
    await page.getByRole('button', { name: 'Show' }).click();
    await page.locator('#count').filter({ hasText: /\d+ objects match/ }).waitFor();
    const routers = (await api('GET', '/v1/objects?class=Router&limit=10000')).json().objects.map((o) => o.id);
    const firstPage = await page.locator('#object-list tbody button.open').allTextContents();
    assert.deepEqual(firstPage, routers.slice(0, 25));
    await page.getByRole('button', { name: 'Next page' }).click();
    await page.locator('#page-number', { hasText: 'Page 2' }).waitFor();
    assert.deepEqual(await page.locator('#object-list tbody button.open').allTextContents(), routers.slice(25, 50));
    await page.getByRole('button', { name: 'Previous page' }).click();
    await page.locator('#page-number', { hasText: 'Page 1' }).waitFor();

    await page.getByLabel('Identifier begins with').fill('router-0');
    await page.getByRole('button', { name: 'Show' }).click();
    await page.locator('#count', { hasText: '9 objects match' }).waitFor();
    await page.getByRole('button', { name: 'router-01', exact: true }).click();
    await page.locator('#object-title', { hasText: 'Object router-01' }).waitFor();
    assert.deepEqual(await shownAttributes(page), [['name', 'core-ams-1'], ['vendor', 'Northbridge'],
      ['model', 'NB-7200'], ['location', 'Amsterdam, rack 2'], ['address', '10.1.0.1']]);
    assert.equal(await page.locator('#object-class').inputValue(), 'Router');
    assert.match(await page.locator('#object-read-by').textContent(), /fast-pass plugin/);
    await page.locator('#xml-box summary').click();
    await page.locator('#object-xml', { hasText: '<field name="name">core-ams-1</field>' }).waitFor();
    await page.getByLabel('Plugin', { exact: true }).first().selectOption('subset');
    await page.locator('#object-read-by', { hasText: 'subset plugin' }).waitFor();
    await shot(page, 'object-browser');
    assert.deepEqual(seen.dialogs, []);
    assert.deepEqual(seen.errors, []);
    assert.deepEqual(seen.elsewhere, []);
  });

  test('is readable on a narrow window and works from the keyboard', async (t) => {
    const { page } = await openPage(t, { width: 380, height: 800 });
    await page.goto(origin + '/');
    await page.locator('#token:focus').waitFor();
    await page.keyboard.type(writeToken);
    await page.keyboard.press('Enter');
    await page.locator('#count', { hasText: 'objects stored' }).waitFor();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the window`);
    // The sign-in form went away: the focus goes on to the first filter, and Tab from there.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'filter-class');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'filter-prefix');
    await page.keyboard.type('user-alice');
    await page.keyboard.press('Enter');
    await page.locator('#count', { hasText: '1 object match' }).waitFor();
    await page.getByRole('button', { name: 'user-alice', exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.locator('#object-title', { hasText: 'Object user-alice' }).waitFor();
    await shot(page, 'narrow-window');
  });

  test('saves an edited value, which a reload shows', async (t) => {
    const { page } = await openPage(t);
    await signIn(page);
    await page.getByLabel('Identifier begins with').fill('router-02');
    await page.getByRole('button', { name: 'Show' }).click();
    await page.getByRole('button', { name: 'router-02', exact: true }).click();
    await page.getByLabel('Value of attribute 4').fill('Berlin, rack 7');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#message', { hasText: 'Saved router-02.' }).waitFor();
    await page.reload();
    await page.locator('#object-title', { hasText: 'Object router-02' }).waitFor();
    assert.equal(await page.getByLabel('Value of attribute 4').inputValue(), 'Berlin, rack 7');
    const stored = (await api('GET', '/v1/objects/router-02')).json();
    assert.deepEqual(stored.attributes[3], { name: 'location', value: 'Berlin, rack 7' });
    await shot(page, 'edited');
  });

  test('creates an object with an added and a removed attribute, then deletes it after asking', async (t) => {
    const { page, seen } = await openPage(t);
    await signIn(page);
    await page.locator('#count', { hasText: 'objects stored' }).waitFor();
    const before = await storedCount();
    await page.getByRole('button', { name: 'New object' }).click();
    await page.locator('#object-class').selectOption('User');
    await page.getByLabel('Identifier', { exact: true }).fill('user-web');
    await page.getByLabel('Value of attribute 1').fill('web');
    await page.getByLabel('Value of attribute 2').fill('Web Tester');
    await page.getByRole('button', { name: 'Remove attribute 3' }).click();
    await page.getByRole('button', { name: 'Add an attribute' }).click();
    await page.locator('#attributes tbody tr:last-child input').first().fill('team');
    await page.locator('#attributes tbody tr:last-child input').last().fill('ops');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#message', { hasText: 'Created user-web.' }).waitFor();
    const stored = (await api('GET', '/v1/objects/user-web')).json();
    assert.equal(stored.class, 'User');
    assert.deepEqual(stored.attributes.map((a) => [a.name, a.value]),
      [['login', 'web'], ['name', 'Web Tester'], ['email', ''], ['team', 'ops']]);
    assert.equal(await storedCount(), before + 1);

    // Kept when the question is answered no; gone when yes.
    await page.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Keep it' }).click();
    assert.equal((await api('GET', '/v1/objects/user-web')).status, 200);
    await page.getByRole('button', { name: 'Delete' }).click();
    assert.match(await page.locator('#confirm-text').textContent(), /Delete User user-web\?/);
    await shot(page, 'delete-question');
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await page.locator('#message', { hasText: 'Deleted user-web.' }).waitFor();
    assert.equal((await api('GET', '/v1/objects/user-web')).status, 404);
    assert.equal(await storedCount(), before);
    assert.deepEqual(seen.dialogs, []);
  });

  test('refuses a new object under an identifier already stored, which stays as it was', async (t) => {
    const { page } = await openPage(t);
    await signIn(page);
    const before = (await api('GET', '/v1/objects/router-02')).json();
    await page.getByRole('button', { name: 'New object' }).click();
    await page.locator('#object-class').selectOption('User');
    await page.getByLabel('Identifier', { exact: true }).fill('router-02');
    await page.getByLabel('Value of attribute 1').fill('taken');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#message', { hasText: 'Creating the object failed' }).waitFor();
    assert.match(await page.locator('#message-text').textContent(), /router-02.*is stored already/);
    assert.deepEqual((await api('GET', '/v1/objects/router-02')).json(), before);
    assert.equal(await page.locator('#object-title').textContent(), 'New object');
    await shot(page, 'create-taken-identifier');
  });

  test('shows the refusal of a write with the plugin\'s code, text and details', async (t) => {
    const { page } = await openPage(t);
    await signIn(page);
    await page.getByRole('button', { name: 'New object' }).click();
    // A class the schema does not know, as a script could send it: the
    // plugin's code and text are shown, nothing is stored.
    await page.getByLabel('Identifier', { exact: true }).fill('gw-1');
    await page.locator('#object-class').evaluate((select) => {
      select.append(new Option('Gateway', 'Gateway'));
      select.value = 'Gateway';
    });
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#message.error', { hasText: 'Creating the object failed' }).waitFor();
    const fields = await page.locator('#message-fields').textContent();
    assert.match(fields, /status422/);
    assert.match(fields, /code2306/);
    assert.match(await page.locator('#message-text').textContent(), /unknown class 'Gateway'/);
    assert.equal((await api('GET', '/v1/objects/gw-1')).status, 404);
    await shot(page, 'refused-write');
    // An identifier the URL cannot carry is refused before it is sent.
    await page.getByLabel('Identifier', { exact: true }).fill('..');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#message.error', { hasText: 'an identifier may not be' }).waitFor();
  });

  test('imports a document with progress, and refuses a broken one with its line and column, storing nothing', async (t) => {
    const { page } = await openPage(t);
    await signIn(page);
    await page.locator('#count', { hasText: 'objects stored' }).waitFor();
    const before = await storedCount();
    await page.getByRole('button', { name: 'Import a document' }).click();
    const broken = '<?xml version="1.0"?>\n<objects>\n<object class="User"><meta name="class">User</meta>' +
      '<meta name="id">user-broken</meta><field name="login">b</fiel></object>\n</objects>\n';
    await page.getByLabel('XML document').setInputFiles({ name: 'broken.xml', mimeType: 'application/xml', buffer: Buffer.from(broken) });
    await page.getByRole('button', { name: 'Upload' }).click();
    await page.locator('#import-result', { hasText: 'nothing of it was stored' }).waitFor();
    const fields = await page.locator('#message-fields').textContent();
    assert.match(fields, /line3/);
    assert.match(fields, /column\d+/);
    await shot(page, 'import-refused');
    assert.equal(await storedCount(), before);
    assert.equal((await api('GET', '/v1/objects/user-broken')).status, 404);

    // A larger document: the upload's progress reaches its end.
    let large = '<?xml version="1.0"?>\n<objects>\n';
    for (let i = 0; i < 3000; ++i)
      large += `<object class="Link"><meta name="class">Link</meta><meta name="id">link-web-${String(i).padStart(5, '0')}</meta>` +
        `<field name="from">a</field><field name="to">b</field><field name="bandwidth">${'9'.repeat(200)}</field></object>\n`;
    large += '</objects>\n';
    await page.getByLabel('XML document').setInputFiles({ name: 'links.xml', mimeType: 'application/xml', buffer: Buffer.from(large) });
    // Each state the import shows, with whether it can still be cancelled.
    await page.evaluate(() => {
      window.__importStates = [];
      new MutationObserver(() => window.__importStates.push({
        text: document.querySelector('#import-result').textContent,
        cancellable: !document.querySelector('#import-cancel').disabled,
      })).observe(document.querySelector('#import-result'), { childList: true, characterData: true, subtree: true });
    });
    await page.getByRole('button', { name: 'Upload' }).click();
    await page.locator('#import-result', { hasText: 'Stored 3000' }).waitFor();
    assert.equal(await page.locator('#import-progress').evaluate((p) => p.value), 100);
    assert.equal(await storedCount(), before + 3000);
    // Once the whole document is sent the server stores it whatever the page
    // does, so it is no longer offered to be cancelled (as if nothing were stored).
    const states = await page.evaluate(() => window.__importStates);
    assert.ok(states.some((each) => each.cancellable), JSON.stringify(states));
    const sent = states.findIndex((each) => /Sent links\.xml whole/.test(each.text));
    assert.ok(sent >= 0, JSON.stringify(states));
    assert.ok(states.slice(sent).every((each) => !each.cancellable), JSON.stringify(states));
    assert.equal(await page.locator('#import-cancel').isDisabled(), true);
  });

  // Texts that markup, a URL or a pattern would misread, as identifiers and values.
  const hostile = [
    { name: 'an image whose error runs a script', text: '<img src=x onerror="window.__ran=1;alert(1)">' },
    { name: 'a closed attribute and a script', text: '"><script>window.__ran=1;alert(1)</script>' },
    { name: 'a script URL', text: 'javascript:window.__ran=1' },
    { name: 'an image elsewhere', text: '<img src="http://198.51.100.7/x.png">' },
    { name: 'a style that loads', text: '<style>@import "http://198.51.100.7/a.css"</style>' },
    { name: 'an entity', text: '&lt;b&gt;&amp;' },
    { name: 'SQL', text: "x'); DROP TABLE zel_object; --" },
    { name: 'a slash and dots', text: 'a/../b%2F' },
    // Shown with the marks that reorder or hide text made visible, and sent
    // back unchanged when not edited.
    { name: 'right-to-left and controls', text: '\u202Eevil\u0007', shown: '\\u{202E}evil\\u{7}' },
    { name: 'a line feed a field would drop', text: 'two\nlines', shown: 'two\\u{A}lines' },
  ];

  test('shows hostile identifiers and values as text, runs nothing and sends nothing elsewhere', async (t) => {
    for (const [i, row] of hostile.entries()) {
      const id = `z-${i}-${row.text}`;
      const put = await api('PUT', `/v1/objects/${encodeURIComponent(id)}`, {
        body: JSON.stringify({ class: 'User', attributes: [{ name: 'login', value: row.text }, { name: row.text, value: 'v' }] }) });
      assert.ok(put.status === 201 || put.status === 200, `${row.name}: ${put.text}`);
    }
    const { page, seen } = await openPage(t);
    await signIn(page);
    for (const [i, row] of hostile.entries()) {
      await t.test(row.name, async () => {
        await page.getByLabel('Identifier begins with').fill(`z-${i}-`);
        await page.getByRole('button', { name: 'Show' }).click();
        const shownText = row.shown ?? row.text;
        const shownId = `z-${i}-${shownText}`;
        await listed(page, [shownId]);
        const open = page.locator('#object-list tbody button.open');
        await open.click();
        await page.locator('#object-title', { hasText: `Object ${shownId}` }).waitFor();
        assert.deepEqual(await shownAttributes(page), [['login', shownText], [shownText, 'v']]);
        await page.locator('#xml-box').evaluate((box) => { box.open = true; });
        await page.locator('#object-xml').filter({ hasText: 'login' }).waitFor();
      });
    }
    await shot(page, 'hostile-texts');
    // Saved without an edit, every text is stored as it was.
    for (const [i, row] of hostile.entries()) {
      const id = `z-${i}-${row.text}`;
      await page.getByLabel('Identifier begins with').fill(`z-${i}-`);
      await page.getByRole('button', { name: 'Show' }).click();
      await listed(page, [`z-${i}-${row.shown ?? row.text}`]);
      await page.locator('#object-list tbody button.open').click();
      await page.locator('#object-title', { hasText: `Object z-${i}-${row.shown ?? row.text}` }).waitFor();
      await page.getByRole('button', { name: 'Save' }).click();
      await page.locator('#message', { hasText: 'Saved' }).waitFor();
      const stored = (await api('GET', `/v1/objects/${encodeURIComponent(id)}`)).json();
      assert.deepEqual(stored.attributes, [{ name: 'login', value: row.text }, { name: row.text, value: 'v' }], row.name);
      await page.locator('#message-close').click();
    }
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('main img, main script, main style').count(), 0);
    assert.deepEqual(seen.dialogs, []);
    assert.deepEqual(seen.elsewhere, []);
    assert.deepEqual(seen.errors, []);
    assert.ok(seen.requests.every((url) => url.startsWith(origin + '/')));
  });

  test('opens, edits and saves an object whose identifier is not UTF-8', async (t) => {
    const path8 = '/v1/objects/nonutf-%FF%3Cb%3E';
    // Beside the byte that is not UTF-8, a zero-width no-break space (EF BB BF)
    // that a decoder would take for a byte-order mark and drop.
    const login = Buffer.from([0xfe, 0xef, 0xbb, 0xbf, 0x41]).toString('base64');
    const put = await api('PUT', path8, { body: JSON.stringify({ class: 'User', attributes: [{ name: 'login', value: { base64: login } }, { name: 'name', value: 'n' }] }) });
    assert.equal(put.status, 201, put.text);
    const { page, seen } = await openPage(t);
    await signIn(page);
    await page.getByLabel('Identifier begins with').fill('nonutf-');
    await page.getByRole('button', { name: 'Show' }).click();
    await listed(page, ['nonutf-\\xFF<b>']);
    await page.locator('#object-list tbody button.open').click();
    await page.locator('#object-title', { hasText: 'Object nonutf-\\xFF<b>' }).waitFor();
    assert.deepEqual(await shownAttributes(page), [['login', '\\xFE\\u{FEFF}A'], ['name', 'n']]);
    await page.getByLabel('Value of attribute 2').fill('renamed');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#message', { hasText: 'Saved' }).waitFor();
    // The value not edited is stored as the bytes it was.
    const stored = (await api('GET', path8)).json();
    assert.deepEqual(stored.attributes, [{ name: 'login', value: { base64: login } }, { name: 'name', value: 'renamed' }]);
    assert.deepEqual(seen.errors, []);
    await shot(page, 'not-utf8');
  });

  test('works on the Unix socket through a local proxy, without a token, and over TLS with one', async (t) => {
    const socket = path.join(scratch, 'run', 'zelhost.sock');
    const door = await startServer(['--listen', `unix:${socket}`]);
    assert.equal(door, `unix:${socket}`);
    // A local proxy from a loopback port to the socket, as socat does it.
    const proxy = net.createServer((client) => {
      const upstream = net.connect(socket);
      client.pipe(upstream).pipe(client);
      client.on('error', () => upstream.destroy());
      upstream.on('error', () => client.destroy());
    });
    await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
    t.after(() => proxy.close());
    const proxied = `http://127.0.0.1:${proxy.address().port}`;
    const { page, seen } = await openPage(t, { server: proxied });
    await page.goto(proxied + '/');
    await page.locator('#count', { hasText: 'objects stored' }).waitFor();
    assert.equal(await page.locator('#sign-in').isHidden(), true);
    assert.equal(await page.locator('#status').textContent(), 'Connected');
    assert.deepEqual(seen.elsewhere, []);

    const key = path.join(scratch, 'key.pem');
    const cert = path.join(scratch, 'cert.pem');
    const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
      '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    chmodSync(key, 0o600);
    const secure = await startServer(['--listen', '127.0.0.1:0', '--tls-cert', cert, '--tls-key', key]);
    assert.match(secure, /^https:\/\/127\.0\.0\.1:\d+$/);
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    t.after(() => context.close());
    const tls = await context.newPage();
    await tls.goto(secure + '/');
    await tls.locator('#token:focus').waitFor();
    await tls.getByLabel('Bearer token').fill(readToken);
    await tls.getByRole('button', { name: 'Sign in' }).click();
    await tls.locator('#count', { hasText: 'objects stored' }).waitFor();
    await shot(tls, 'over-tls');
  });

  test('refuses a wrong token and a read-only write with clear messages', async (t) => {
    const { page } = await openPage(t);
    await signIn(page, 'not-the-token-of-this-server');
    await page.locator('#sign-in-reason', { hasText: 'The token was refused' }).waitFor();
    assert.match(await page.locator('#message').textContent(), /refused the token \(401\)/);
    assert.equal(await page.locator('#main').isHidden(), true);
    await shot(page, 'wrong-token');
    assert.equal(await page.evaluate(() => sessionStorage.length), 0);

    // Texts that no token file holds are told apart from a refusal, before
    // anything is sent: a header cannot carry them, or the server never takes them.
    for (const [name, token] of [['a character a header cannot carry', '\u20AC'.repeat(20)],
      ['a space inside', 'abcdefgh ijklmnopq'], ['too short', 'short-token']]) {
      await t.test(name, async () => {
        await page.getByLabel('Bearer token').fill(token);
        await page.getByRole('button', { name: 'Sign in' }).click();
        await page.locator('#sign-in-reason', { hasText: '16 to 4096 visible ASCII characters' }).waitFor();
        assert.equal(await page.locator('#main').isHidden(), true);
        assert.equal(await page.evaluate(() => sessionStorage.length), 0);
      });
    }

    await page.getByLabel('Bearer token').fill(readToken);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByLabel('Identifier begins with').fill('user-alice');
    await page.getByRole('button', { name: 'Show' }).click();
    await page.getByRole('button', { name: 'user-alice', exact: true }).click();
    await page.getByLabel('Value of attribute 3').fill('nobody');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#message', { hasText: 'refused (403): this token may only read' }).waitFor();
    assert.equal((await api('GET', '/v1/objects/user-alice')).json().attributes[2].value, 'admin');
    // The token lives in this tab only.
    const other = await page.context().newPage();
    await other.goto(origin + '/');
    await other.locator('#sign-in', { hasText: 'Sign in' }).waitFor();
    assert.equal(await other.evaluate(() => sessionStorage.length), 0);
  });
});
