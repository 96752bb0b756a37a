// The peer of the server's read benchmark: what a user might write instead of zelhost serve, a
// node:http server that reads the objects from the same SQLite tables with better-sqlite3 and
// answers GET /v1/objects/ID with the same JSON bytes, behind the same bearer-token check.
//
//   node server.js DATABASE TOKEN_FILE
//
// Prints "listening on http://127.0.0.1:PORT" once it listens (a free port on loopback).
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const Database = require('better-sqlite3');

const [databasePath, tokenPath] = process.argv.slice(2);
if (!databasePath || !tokenPath) {
  console.error('usage: node server.js DATABASE TOKEN_FILE');
  process.exit(2);
}
const digest = (text) => crypto.createHash('sha256').update(text).digest();
const tokenDigest = digest(fs.readFileSync(tokenPath, 'utf8').trim());

const db = new Database(databasePath, { readonly: true, fileMustExist: true });
const findClass = db.prepare('SELECT class FROM zel_object WHERE id = ?');
const findAttributes = db.prepare(
  'SELECT name, value FROM zel_attribute WHERE object_id = ? ORDER BY position');

let served = 0;
const prefix = '/v1/objects/';

function answer(response, status, body) {
  response.writeHead(status, {
    'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    'Server': 'zel-peer-node',
    'X-Request-Id': 'peer-' + (++served),
  });
  response.end(body);
}

function error(response, status, text) {
  answer(response, status, JSON.stringify({ error: { code: status, text } }));
}

const server = http.createServer((request, response) => {
  const auth = request.headers.authorization || '';
  if (!auth.startsWith('Bearer ') ||
      !crypto.timingSafeEqual(digest(auth.slice(7)), tokenDigest)) {
    return error(response, 401, 'this door needs a bearer token');
  }
  if (request.method !== 'GET' || !request.url.startsWith(prefix)) {
    return error(response, 404, 'no such resource');
  }
  let id;
  try {
    id = decodeURIComponent(request.url.slice(prefix.length).split('?', 1)[0]);
  } catch (e) {
    return error(response, 400, 'malformed percent-encoding');
  }
  const row = findClass.get(id);
  if (!row) {
    return error(response, 404, 'not stored');
  }
  const attributes = findAttributes.all(id).map((a) => ({ name: a.name, value: a.value }));
  answer(response, 200, JSON.stringify({ class: row.class, id, attributes }));
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => {
  console.log('listening on http://127.0.0.1:' + server.address().port);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
