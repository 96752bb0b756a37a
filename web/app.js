// The object browser: lists objects by class through the cursor, shows, edits, creates and deletes
// one object, imports a document, and asks for a token when the server wants one.
import { ApiError, call, forgetToken, saveToken, savedToken, shown, upload } from './api.js';
import { byId, clear, el } from './dom.js';

const state = {
  schema: [],          // [{name, fields: [...]}]
  filter: { className: '', prefix: '', name: '', value: '', limit: 50 },
  cursors: [null],     // the after= of each page seen; the last is the current page's
  next: null,          // the next page's after=, or null on the last page
  object: null,        // the object shown: {class, id, attributes}, or null for a new one
  plugin: 'fastpass',
  upload: null,
  retry: null,         // what to run again once signed in
};

// --- Messages ---------------------------------------------------------------

function showMessage(kind, text, fields = []) {
  const box = byId('message');
  box.className = `message ${kind}`;
  byId('message-text').textContent = text;
  const list = byId('message-fields');
  clear(list);
  for (const [name, value] of fields) {
    if (value === '' || value === undefined || value === null) continue;
    list.append(el('dt', {}, name), el('dd', {}, String(value)));
  }
  box.hidden = false;
}

function hideMessage() {
  byId('message').hidden = true;
}

// Where the import's details name a place in the document ("line 3, column
// 7", "3:7"), the line and column.
export function placeOf(details) {
  const words = /line\s+(\d+)\D{1,12}column\s+(\d+)/i.exec(details);
  if (words) return { line: Number(words[1]), column: Number(words[2]) };
  const colons = /:(\d+):(\d+)(?::|\b)/.exec(details);
  if (colons) return { line: Number(colons[1]), column: Number(colons[2]) };
  return null;
}

// A failed call: sign-in on 401, a plain word on 403, else the server's code,
// result, text and details.
function showFailure(error, what, retry) {
  if (!(error instanceof ApiError)) {
    showMessage('error', `${what} failed: ${error.message}`);
    return;
  }
  if (error.status === 401) {
    if (error.token !== undefined && error.token !== savedToken()) {
      // Signed in meanwhile: that sign-in runs its own requests.
      return;
    }
    const had = savedToken() !== '';
    forgetToken();
    askToken(had ? 'The token was refused: it is not valid for this server. Give the right one.'
                 : 'This server needs a token: give the bearer token to continue.', retry);
    showMessage('error', had ? 'Signed out: the server refused the token (401).' : 'Sign-in needed (401).');
    return;
  }
  if (error.status === 403) {
    showMessage('error', `${what} refused (403): this token may only read; nothing was changed.`);
    return;
  }
  const place = placeOf(error.details);
  showMessage('error', `${what} failed: ${error.message}`, [
    ['status', error.status || 'not reached'],
    ['code', error.code],
    ['result', error.result],
    ['line', place ? place.line : ''],
    ['column', place ? place.column : ''],
    ['details', error.details],
  ]);
}

// --- Sign-in ----------------------------------------------------------------

function askToken(reason, retry) {
  state.retry = retry ?? state.retry;
  byId('sign-in-reason').textContent = reason;
  byId('sign-in').hidden = false;
  byId('main').hidden = true;
  byId('sign-out').hidden = true;
  byId('status').textContent = 'Not signed in';
  byId('token').focus();
}

function signedIn() {
  byId('sign-in').hidden = true;
  byId('main').hidden = false;
  byId('sign-out').hidden = savedToken() === '';
  byId('status').textContent = savedToken() ? 'Signed in with a token' : 'Connected';
}

byId('sign-in-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const token = byId('token').value.trim();
  if (!token) return;
  // The form of every token the server takes; anything else would be refused
  // or could not be sent in a header at all, so it is neither sent nor kept.
  if (!/^[\x21-\x7E]{16,4096}$/.test(token)) {
    byId('sign-in-reason').textContent =
      'That is not a token: a token is one line of 16 to 4096 visible ASCII characters, as in the server\'s token file.';
    byId('token').select();
    return;
  }
  saveToken(token);
  byId('token').value = '';
  hideMessage();
  signedIn();
  // The form that held the focus is hidden: the keyboard goes on from the first filter.
  byId('filter-class').focus();
  // What the refusal interrupted runs again (the first load included).
  const retry = state.retry ?? start;
  state.retry = null;
  retry();
});

byId('sign-out').addEventListener('click', () => {
  forgetToken();
  askToken('Signed out. Give a token to go on.');
});

// --- Schema -----------------------------------------------------------------

async function loadSchema() {
  const schema = await call(['v1', 'schema']);
  state.schema = schema.classes ?? [];
  const filterClass = byId('filter-class');
  const objectClass = byId('object-class');
  clear(objectClass);
  filterClass.replaceChildren(el('option', { value: '' }, 'every class'));
  for (const each of state.schema) {
    const name = shown(each.name);
    filterClass.append(el('option', { value: name }, name));
    objectClass.append(el('option', { value: name }, name));
  }
  filterClass.value = state.filter.className;
  const fields = new Set(state.schema.flatMap((each) => each.fields.map(shown)));
  byId('known-fields').replaceChildren(...[...fields].map((f) => el('option', { value: f })));
}

// --- The list ---------------------------------------------------------------

function listQuery(after, withCount) {
  const f = state.filter;
  const query = [['limit', String(f.limit)]];
  if (f.className) query.push(['class', f.className]);
  if (f.prefix) query.push(['prefix', f.prefix]);
  if (f.name) query.push(['where', `${f.name}=${f.value}`]);
  if (after !== null) query.push(['after', after]);
  if (withCount) query.push(['count', '1']);
  return query;
}

let pageAsked = 0;

async function showPage(after, withCount = false) {
  // Only the answer to the last question is shown, whatever order they come in.
  const asked = ++pageAsked;
  const page = await call(['v1', 'objects'], { query: listQuery(after, withCount) });
  if (asked !== pageAsked) return;
  const body = byId('object-list').tBodies[0];
  clear(body);
  for (const summary of page.objects) {
    const open = el('button', { type: 'button', className: 'open' }, shown(summary.id));
    open.addEventListener('click', () => openObject(summary.id, summary.class));
    const row = el('tr', {}, el('td', {}, open), el('td', {}, shown(summary.class)),
      el('td', {}, String(summary.attributes)));
    if (state.object && shown(state.object.id) === shown(summary.id)) row.className = 'current';
    body.append(row);
  }
  if (page.objects.length === 0)
    body.append(el('tr', {}, el('td', { colSpan: 3 }, 'No object matches.')));
  state.next = page.next;
  if (withCount) {
    const count = page.count;
    byId('count').textContent = `${count} ${count === 1 ? 'object' : 'objects'}` +
      (state.filter.className || state.filter.prefix || state.filter.name ? ' match' : ' stored');
  }
  byId('page-number').textContent = `Page ${state.cursors.length}`;
  byId('page-next').disabled = page.next === null;
  byId('page-back').disabled = state.cursors.length <= 1;
  byId('page-first').disabled = state.cursors.length <= 1;
}

async function firstPage() {
  state.cursors = [null];
  await showPage(null, true);
}

async function guarded(what, work) {
  try {
    await work();
  } catch (error) {
    showFailure(error, what, () => guarded(what, work));
  }
}

byId('filter').addEventListener('submit', (event) => {
  event.preventDefault();
  state.filter = {
    className: byId('filter-class').value,
    prefix: byId('filter-prefix').value,
    name: byId('filter-name').value.trim(),
    value: byId('filter-value').value,
    limit: Number(byId('filter-limit').value),
  };
  writeHash();
  guarded('Listing the objects', firstPage);
});

byId('filter-reset').addEventListener('click', () => {
  for (const id of ['filter-prefix', 'filter-name', 'filter-value']) byId(id).value = '';
  byId('filter-class').value = '';
  byId('filter').requestSubmit();
});

byId('page-next').addEventListener('click', () => guarded('The next page', async () => {
  if (state.next === null) return;
  state.cursors.push(state.next);
  await showPage(state.next);
}));
byId('page-back').addEventListener('click', () => guarded('The previous page', async () => {
  if (state.cursors.length > 1) state.cursors.pop();
  await showPage(state.cursors[state.cursors.length - 1]);
}));
byId('page-first').addEventListener('click', () => guarded('The first page', async () => {
  state.cursors = [null];
  await showPage(null);
}));

// --- One object -------------------------------------------------------------

function attributeRow(attribute) {
  const index = byId('attributes').tBodies[0].rows.length + 1;
  const name = el('input', { value: shown(attribute.name), spellcheck: false, 'aria-label': `Name of attribute ${index}` });
  const value = el('input', { value: shown(attribute.value), spellcheck: false, 'aria-label': `Value of attribute ${index}` });
  // A name or value that is not UTF-8 is sent back as it came unless edited.
  name.dataset.original = shown(attribute.name);
  value.dataset.original = shown(attribute.value);
  const row = el('tr', {}, el('td', {}, name), el('td', {}, value));
  row.raw = attribute;
  const remove = el('button', { type: 'button', className: 'danger', 'aria-label': `Remove attribute ${index}` }, 'Remove');
  remove.addEventListener('click', () => {
    const next = row.nextElementSibling ?? row.previousElementSibling;
    row.remove();
    (next ? next.querySelector('input') : byId('add-attribute')).focus();
  });
  row.append(el('td', {}, remove));
  return row;
}

function showObject(object, plugin, isNew) {
  state.object = isNew ? null : object;
  byId('object').hidden = false;
  byId('import').hidden = true;
  byId('object-title').textContent = isNew ? 'New object' : `Object ${shown(object.id)}`;
  const classSelect = byId('object-class');
  const className = shown(object.class);
  if (![...classSelect.options].some((o) => o.value === className))
    classSelect.append(el('option', { value: className }, className));
  classSelect.value = className;
  classSelect.disabled = !isNew;
  const id = byId('object-id');
  id.value = shown(object.id);
  id.readOnly = !isNew;
  byId('object-plugin').value = plugin;
  byId('object-read-by').textContent = isNew
    ? 'Not stored yet: Save stores it.'
    : `Read by the ${plugin === 'fastpass' ? 'fast-pass' : 'subset'} plugin.`;
  const body = byId('attributes').tBodies[0];
  clear(body);
  for (const attribute of object.attributes) body.append(attributeRow(attribute));
  byId('delete-object').disabled = isNew;
  byId('reload-object').disabled = isNew;
  clear(byId('object-xml'));
}

async function loadXml(id, className) {
  const xml = await call(['v1', 'objects', id], {
    query: [['plugin', 'fastpass'], ['class', className]], accept: 'application/xml' });
  byId('object-xml').textContent = xml;
}

async function openObject(id, className, plugin = byId('object-plugin').value || 'fastpass') {
  await guarded('Reading the object', async () => {
    const object = await call(['v1', 'objects', id], { query: [['plugin', plugin], ['class', className]] });
    state.plugin = plugin;
    showObject(object, plugin, false);
    writeHash();
    await loadXml(object.id, object.class);
    for (const row of byId('object-list').tBodies[0].rows)
      row.className = row.cells[0].textContent === shown(id) ? 'current' : '';
    byId('object-title').focus?.();
  });
}

function newObject() {
  const className = byId('filter-class').value || (state.schema[0] ? shown(state.schema[0].name) : '');
  const fields = state.schema.find((each) => shown(each.name) === className)?.fields ?? [];
  showObject({ class: className, id: '', attributes: fields.map((name) => ({ name, value: '' })) },
    byId('object-plugin').value || 'fastpass', true);
  history.replaceState(null, '', '#');
  byId('object-id').focus();
}

byId('object-class').addEventListener('change', () => {
  if (state.object !== null) return;
  // A new object takes the fields of the class chosen, keeping values typed.
  const typed = new Map([...byId('attributes').tBodies[0].rows].map((row) => {
    const [name, value] = row.querySelectorAll('input');
    return [name.value, value.value];
  }));
  const fields = state.schema.find((each) => shown(each.name) === byId('object-class').value)?.fields ?? [];
  const body = byId('attributes').tBodies[0];
  clear(body);
  for (const field of fields) body.append(attributeRow({ name: field, value: typed.get(shown(field)) ?? '' }));
});

// The attributes as the form holds them, in order; a name or value not
// edited is sent as it came (bytes that are not UTF-8 included).
function formAttributes() {
  const attributes = [];
  for (const row of byId('attributes').tBodies[0].rows) {
    const [name, value] = row.querySelectorAll('input');
    if (name.value === '' && value.value === '') continue;
    if (name.value === '') throw new Error('every attribute needs a name');
    attributes.push({
      name: row.raw && name.value === name.dataset.original ? row.raw.name : name.value,
      value: row.raw && value.value === value.dataset.original ? row.raw.value : value.value,
    });
  }
  return attributes;
}

byId('add-attribute').addEventListener('click', () => {
  const row = attributeRow({ name: '', value: '' });
  row.raw = null;
  byId('attributes').tBodies[0].append(row);
  row.querySelector('input').focus();
});

// Throws when an object is stored under the identifier (asked of the server,
// whatever its class); a 404 is the answer that lets a new object be made.
async function refuseTaken(id) {
  let stored = null;
  try {
    stored = await call(['v1', 'objects', id]);
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) return;
    throw error;
  }
  throw new Error(`${stored.class ? shown(stored.class) + ' ' : ''}"${shown(id)}" is stored already: ` +
    'open it to change it, or choose another identifier; nothing was changed');
}

byId('object-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const isNew = state.object === null;
  const id = isNew ? byId('object-id').value : state.object.id;
  const className = isNew ? byId('object-class').value : state.object.class;
  const plugin = byId('object-plugin').value;
  guarded(isNew ? 'Creating the object' : 'Saving the object', async () => {
    if (shown(id) === '') throw new Error('the identifier is empty');
    if (shown(id) === '.' || shown(id) === '..') throw new Error('an identifier may not be "." or ".."');
    const attributes = formAttributes();
    // A PUT replaces whatever is stored under the identifier, of any class:
    // a new object is only stored where nothing is.
    if (isNew) await refuseTaken(id);
    const answer = await call(['v1', 'objects', id], {
      method: 'PUT', query: [['plugin', plugin]], json: { class: className, attributes } });
    showMessage('info', `${answer.replaced ? 'Saved' : 'Created'} ${shown(id)}.`);
    await openObject(id, className, plugin);
    await showPage(state.cursors[state.cursors.length - 1], true);
  });
});

byId('reload-object').addEventListener('click', () => {
  if (state.object) openObject(state.object.id, state.object.class);
});

byId('object-plugin').addEventListener('change', () => {
  if (state.object) openObject(state.object.id, state.object.class, byId('object-plugin').value);
});

function confirmDelete(text) {
  const dialog = byId('confirm');
  byId('confirm-text').textContent = text;
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
  });
}

byId('delete-object').addEventListener('click', async () => {
  const object = state.object;
  if (!object) return;
  if (!(await confirmDelete(`Delete ${shown(object.class)} ${shown(object.id)}? This cannot be undone.`))) return;
  await guarded('Deleting the object', async () => {
    await call(['v1', 'objects', object.id], { method: 'DELETE', query: [['class', object.class]] });
    showMessage('info', `Deleted ${shown(object.id)}.`);
    closeObject();
    await showPage(state.cursors[state.cursors.length - 1], true);
  });
});

function closeObject() {
  state.object = null;
  byId('object').hidden = true;
  writeHash();
}

byId('close-object').addEventListener('click', () => {
  closeObject();
  byId('object-list').querySelector('button.open')?.focus();
});
byId('new-object').addEventListener('click', newObject);

// --- Import -----------------------------------------------------------------

byId('show-import').addEventListener('click', () => {
  byId('import').hidden = false;
  byId('object').hidden = true;
  byId('import-file').focus();
});
byId('close-import').addEventListener('click', () => {
  byId('import').hidden = true;
});

byId('import-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const file = byId('import-file').files[0];
  if (!file) return;
  const progress = byId('import-progress');
  const result = byId('import-result');
  progress.value = 0;
  result.textContent = `Uploading ${file.name} (${file.size} bytes)…`;
  const query = [['plugin', byId('import-plugin').value], ['keep_going', byId('import-keep-going').checked ? '1' : '0']];
  state.upload = upload(file, query, (sent, total) => {
    progress.value = total ? Math.round((sent * 100) / total) : 100;
    result.textContent = `Uploading ${file.name}: ${sent} of ${total} bytes`;
  }, () => {
    // Sent whole: the server stores it or refuses it whatever the page does
    // now, so it can no longer be cancelled.
    byId('import-cancel').disabled = true;
    result.textContent = `Sent ${file.name} whole: the server is storing it…`;
  });
  byId('import-start').disabled = true;
  byId('import-cancel').disabled = false;
  state.upload.done.then((answer) => {
    progress.value = 100;
    result.textContent = `Stored ${answer.stored} (of which ${answer.replaced} replaced), refused ${answer.failed}.`;
    for (const each of answer.failures ?? []) result.append(el('br'), String(each));
    hideMessage();
    return firstPage();
  }).catch((error) => {
    result.textContent = error.status === 400 || error.status === 422
      ? 'The document was refused: nothing of it was stored.'
      : 'The upload did not finish.';
    showFailure(error, 'The import', null);
  }).finally(() => {
    state.upload = null;
    byId('import-start').disabled = false;
    byId('import-cancel').disabled = true;
  });
});

byId('import-cancel').addEventListener('click', () => state.upload?.abort());
byId('message-close').addEventListener('click', hideMessage);

// --- Where the page is: the location's hash ---------------------------------

function writeHash() {
  const f = state.filter;
  const params = new URLSearchParams();
  if (f.className) params.set('class', f.className);
  if (f.prefix) params.set('prefix', f.prefix);
  if (f.name) params.set('where', `${f.name}=${f.value}`);
  if (state.object && typeof state.object.id === 'string') {
    params.set('object', state.object.id);
    params.set('of', state.object.class);
    params.set('plugin', state.plugin);
  }
  history.replaceState(null, '', params.size ? `#${params}` : location.pathname + location.search);
}

function readHash() {
  const params = new URLSearchParams(location.hash.slice(1));
  const where = params.get('where') ?? '';
  const equals = where.indexOf('=');
  state.filter.className = params.get('class') ?? '';
  state.filter.prefix = params.get('prefix') ?? '';
  state.filter.name = equals > 0 ? where.slice(0, equals) : '';
  state.filter.value = equals > 0 ? where.slice(equals + 1) : '';
  byId('filter-prefix').value = state.filter.prefix;
  byId('filter-name').value = state.filter.name;
  byId('filter-value').value = state.filter.value;
  return params.has('object') ? { id: params.get('object'), className: params.get('of') ?? '', plugin: params.get('plugin') === 'subset' ? 'subset' : 'fastpass' } : null;
}

async function start() {
  const shownObject = readHash();
  await guarded('Loading the page', async () => {
    await loadSchema();
    signedIn();
    await firstPage();
    if (shownObject) await openObject(shownObject.id, shownObject.className || null, shownObject.plugin);
  });
}

start();
