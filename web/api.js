// The server's object routes as the page calls them: the tab's token, identifiers of any bytes,
// and failures as ApiError with the server's code, result, text and details.

// The page is served at the server's root (or under a proxy's prefix): every
// route is relative to the folder above this module's.
const root = new URL('../', import.meta.url);
const tokenKey = 'zelhost.token';

// A failed call: status is the HTTP status (0 when the server was not
// reached); code, result, text and details those of the server's body.
export class ApiError extends Error {
  constructor(status, error, fallback) {
    const body = error && typeof error === 'object' ? error : {};
    super(typeof body.text === 'string' && body.text ? body.text : fallback);
    this.status = status;
    this.code = body.code ?? status;
    this.result = body.result ?? '';
    this.details = typeof body.details === 'string' ? body.details : '';
  }
}

// The token is kept for this tab only: sessionStorage, never localStorage or a cookie.
export function savedToken() {
  return sessionStorage.getItem(tokenKey) ?? '';
}
export function saveToken(token) {
  sessionStorage.setItem(tokenKey, token);
}
export function forgetToken() {
  sessionStorage.removeItem(tokenKey);
}

// An identifier or value of the JSON forms is a string, or {base64} for bytes
// that are not UTF-8. bytesOf gives its bytes.
export function bytesOf(value) {
  if (typeof value === 'string') return new TextEncoder().encode(value);
  if (value && typeof value.base64 === 'string') {
    const raw = atob(value.base64);
    return Uint8Array.from(raw, (c) => c.charCodeAt(0));
  }
  return new Uint8Array();
}

// Characters that would hide or reorder what is shown: controls (a single-line
// field would also drop a line feed) and the marks that turn text around.
const hidden = /[\u0000-\u001F\u007F-\u009F\u200B-\u200F\u2028\u2029\u202A-\u202E\u2060-\u2064\u2066-\u2069\uFEFF]/g;

function visible(text) {
  return text.replace(hidden, (c) => `\\u{${c.charCodeAt(0).toString(16).toUpperCase()}}`);
}

// How a text of the database is shown: as it is, with each character that
// would hide or reorder text as \u{XXXX} and each byte that is not UTF-8 as
// \xNN. A field left as shown is sent back as the bytes that came.
export function shown(value) {
  return visible(decoded(value));
}

function decoded(value) {
  if (typeof value === 'string') return value;
  const bytes = bytesOf(value);
  let text = '';
  // ignoreBOM: a piece that begins with U+FEFF keeps it, to be shown as \u{FEFF}.
  const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  for (let i = 0; i < bytes.length; ) {
    let decoded = null;
    for (let n = 4; n >= 1 && decoded === null; --n) {
      if (i + n > bytes.length) continue;
      try {
        decoded = decoder.decode(bytes.subarray(i, i + n));
        i += n;
      } catch {
        decoded = null;
      }
    }
    if (decoded === null) {
      text += '\\x' + bytes[i].toString(16).toUpperCase().padStart(2, '0');
      i += 1;
    } else {
      text += decoded;
    }
  }
  return text;
}

// Percent-encodes every byte but the unreserved ones.
export function encoded(value) {
  let out = '';
  for (const byte of bytesOf(value)) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-._~]/.test(c) ? c : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

// The URL of a route: path segments are encoded one by one, query is a list
// of [name, value] pairs (values of any bytes; null or undefined left out).
export function routeUrl(segments, query = []) {
  // A segment of dots alone is encoded whole, so that the URL keeps it
  // instead of reading it as the folder itself or the one above.
  const path = segments
    .map((segment) => (/^\.+$/.test(shown(segment)) ? shown(segment).replaceAll('.', '%2E') : encoded(segment)))
    .join('/');
  const pairs = query
    .filter(([, value]) => value !== null && value !== undefined)
    .map(([name, value]) => `${encoded(name)}=${encoded(value)}`);
  return new URL(path + (pairs.length ? '?' + pairs.join('&') : ''), root);
}

function headers(extra = {}) {
  const all = { ...extra };
  const token = savedToken();
  if (token) all.Authorization = `Bearer ${token}`;
  return all;
}

async function failure(response) {
  let error = null;
  try {
    error = (await response.json()).error;
  } catch {
    error = null;
  }
  return new ApiError(response.status, error, `the server answered ${response.status} ${response.statusText}`);
}

// One call; answers the parsed JSON (or the text when accept is not JSON).
export async function call(segments, { method = 'GET', query = [], json, accept = 'application/json' } = {}) {
  const init = { method, headers: headers({ Accept: accept }), cache: 'no-store', credentials: 'omit' };
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  }
  let response;
  try {
    response = await fetch(routeUrl(segments, query), init);
  } catch (e) {
    throw new ApiError(0, null, `the server cannot be reached (${e.message})`);
  }
  if (!response.ok) {
    const error = await failure(response);
    // The token the request went with: a refusal of a token replaced since
    // says nothing of the new one.
    error.token = init.headers.Authorization ? init.headers.Authorization.slice(7) : '';
    throw error;
  }
  return accept === 'application/json' ? response.json() : response.text();
}

// Uploads a document to the import route, telling onProgress(sent, total) as
// it goes and onSent() once the whole document is sent; answers the import's
// result. The returned abort() stops it: before the whole document is sent,
// the server has nothing to store; after, it may store it all the same.
export function upload(file, query, onProgress, onSent = () => {}) {
  const request = new XMLHttpRequest();
  let sent = false;
  const done = new Promise((resolve, reject) => {
    request.open('POST', routeUrl(['v1', 'import'], query));
    for (const [name, value] of Object.entries(headers({ Accept: 'application/json' })))
      request.setRequestHeader(name, value);
    request.setRequestHeader('Content-Type', 'application/xml');
    request.responseType = 'text';
    request.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable) onProgress(event.loaded, event.total);
    });
    request.upload.addEventListener('load', () => {
      sent = true;
      onSent();
    });
    request.addEventListener('load', () => {
      let body = null;
      try {
        body = JSON.parse(request.responseText);
      } catch {
        body = null;
      }
      if (request.status >= 200 && request.status < 300 && body) resolve(body);
      else {
        const error = new ApiError(request.status, body && body.error, `the server answered ${request.status}`);
        error.token = savedToken();
        reject(error);
      }
    });
    request.addEventListener('error', () => reject(new ApiError(0, null, 'the upload failed: the server cannot be reached')));
    request.addEventListener('abort', () => reject(new ApiError(0, null, sent
      ? 'the answer was not waited for: the whole document had been sent, so the server may have stored it; look at the objects'
      : 'the upload was cancelled before the whole document was sent; nothing of it is stored')));
    request.send(file);
  });
  return { done, abort: () => request.abort() };
}
