// The routes that serve the object browser's own files (HTML, scripts, styles) from one folder.
#pragma once

#include <string>

#include "host/server/CZelRouteTable.h"

namespace nxzel::host {

// Adds GET / (the folder's index.html) and GET /ui/{file} (any other file
// of the folder) as public routes: they need no token, since the files hold
// no data, and the page asks for a token before it reads any. Only regular
// files directly in root are served, by names of letters, digits, '-', '_'
// and '.' that do not begin with '.', of a known type (html, js, css, svg,
// png, ico, json, txt); a symbolic link, a folder or any other name is 404.
// Each answer has its type, an ETag (a matching If-None-Match is answered
// 304) and "Cache-Control: no-cache", so a browser asks again each time but
// need not load an unchanged file twice. A root that does not exist makes
// every such request 404, naming the option that sets it. Files are read
// on each request, so a page changed on disk is served at once.
void addZelStaticRoutes(CZelRouteTable& routes, std::string root);

// The media type served for a file name's extension, or "" for a name that
// is not served.
std::string zelStaticMediaType(const std::string& name);

}  // namespace nxzel::host
