// Assembles the packaged PDF.js generic viewer into one self-contained page and writes it as
// C++ source, in pieces of at most 10,000 bytes.
//
//   node build-page.mjs <pdf.js dir> <node_modules dir> <output .cpp> [<output .html>]
//
// The pdf.js dir holds build/ and web/ as Debian's libjs-pdf installs them. The optional .html
// output is the same page, for looking at it in a browser.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [pdfjsDir, nodeModulesDir, outputCpp, outputHtml] = process.argv.slice(2).map((argument) => argument && path.resolve(argument));
if (!outputCpp) {
  console.error("usage: node build-page.mjs <pdf.js dir> <node_modules dir> <output .cpp> [<output .html>]");
  process.exit(2);
}

function fail(message) {
  console.error("PDF viewer page: " + message);
  process.exit(1);
}

const placeholder = "$PDF_URL_PLACEHOLDER";
const pieceLimit = 10000;

const terserPath = path.join(nodeModulesDir, "terser");
if (!existsSync(path.join(terserPath, "package.json"))) {
  fail("terser is missing from " + nodeModulesDir + "; run scripts/setup (npm ci) to install the version pinned in package-lock.json");
}
const { minify } = createRequire(import.meta.url)(terserPath);

function readInput(relative) {
  const file = path.join(pdfjsDir, relative);
  if (!existsSync(file)) {
    fail(file + " not found; install libjs-pdf (scripts/setup)");
  }
  return readFileSync(file, "utf8").replace(/^\uFEFF/, "");
}

// A changed upstream file must stop the build rather than yield a page that silently lacks a change.
function expectOnce(text, pattern, what) {
  const matches = text.match(new RegExp(pattern.source, pattern.flags.includes("g") ? pattern.flags : pattern.flags + "g"));
  if (!matches || matches.length !== 1) {
    fail("viewer.js: expected exactly one " + what + ", found " + (matches ? matches.length : 0) + "; the packaged viewer has changed");
  }
}

function patchOnce(text, pattern, replacement, what) {
  expectOnce(text, pattern, what);
  return text.replace(pattern, replacement);
}

// Class and function names are kept, as PDF.js's own minified builds keep them: nothing
// promises that its code never reads them.
async function minifyScript(source, name) {
  const result = await minify(source, {
    compress: {},
    mangle: true,
    keep_classnames: true,
    keep_fnames: true,
    format: { ascii_only: true, inline_script: true, comments: "some" },
  });
  if (!result.code) {
    fail("terser produced no output for " + name);
  }
  return result.code;
}

// A JavaScript string literal that is safe inside a <script> element: ASCII only, and no "<"
// at all, so neither "</script" nor "<!--" can occur in it.
function scriptSafeStringLiteral(text) {
  return JSON.stringify(text)
    .replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"))
    .replace(/</g, "\\x3c");
}

// --- The scripts --------------------------------------------------------------------------

const libraryText = readInput("build/pdf.js");
const workerText = readInput("build/pdf.worker.js");
let viewerText = readInput("web/viewer.js");

viewerText = patchOnce(viewerText, /(\bdefaultUrl:\s*\{\s*value:\s*)"[^"]*"/,
  (_, head) => head + JSON.stringify(placeholder), "defaultUrl option");
// Without a workerSrc option the viewer copies only workerPort into GlobalWorkerOptions, and
// its fallback `workerSrc ||= AppOptions.get("workerSrc")` keeps the data URL set before it.
viewerText = patchOnce(viewerText, /,\s*workerSrc:\s*\{\s*value:\s*"[^"]*",\s*kind:\s*OptionKind\.WORKER\s*\}/,
  "", "workerSrc option");
expectOnce(viewerText, /\bworkerPort:\s*\{\s*value:\s*null,\s*kind:\s*OptionKind\.WORKER\s*\}/, "workerPort option");
{
  const workerKinds = viewerText.match(/kind:\s*OptionKind\.WORKER\b/g) || [];
  if (workerKinds.length !== 1) {
    fail("viewer.js: expected workerPort to be the only option of the worker kind, found " + workerKinds.length);
  }
}
for (const [option, value] of [["cMapUrl", "../web/cmaps/"], ["imageResourcesPath", "./images/"]]) {
  expectOnce(viewerText, new RegExp("\\b" + option + ":\\s*\\{\\s*value:\\s*\"" + value.replace(/[./]/g, "\\$&") + "\""), option + " option");
}

const started = Date.now();
const [libraryMin, workerMin, viewerMin] = await Promise.all([
  minifyScript(libraryText, "pdf.js"),
  minifyScript(workerText, "pdf.worker.js"),
  minifyScript(viewerText, "viewer.js"),
]);
if (viewerMin.split(placeholder).length !== 2 || !viewerMin.includes('"' + placeholder + '"')) {
  fail("the minified viewer does not hold the placeholder once in a double-quoted string");
}

// --- The style sheet ----------------------------------------------------------------------

const mimeTypes = { ".svg": "image/svg+xml", ".png": "image/png", ".gif": "image/gif" };
// Stands in for images the package does not ship, so the page never asks for them.
const emptyImage = "data:image/svg+xml;base64," + Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>').toString("base64");
const missingImages = new Set();
let embeddedImages = 0;

let css = readInput("web/viewer.css");
if (/@import\b/i.test(css)) {
  fail("viewer.css imports another style sheet");
}
css = css.replace(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^"'()\s]*))\s*\)/g, (reference, doubleQuoted, singleQuoted, bare) => {
  const target = doubleQuoted ?? singleQuoted ?? bare;
  if (/^data:/i.test(target)) {
    return reference;
  }
  if (/^[a-z][a-z0-9+.-]*:|^\/|^#/i.test(target) || target.includes("*/")) {
    fail("viewer.css: cannot embed " + reference);
  }
  const mimeType = mimeTypes[path.extname(target).toLowerCase()];
  if (!mimeType) {
    fail("viewer.css: no image type known for " + reference);
  }
  const file = path.join(pdfjsDir, "web", target);
  if (!existsSync(file)) {
    missingImages.add(target);
    return 'url("' + emptyImage + '") /* ' + reference + ", not in the package */";
  }
  embeddedImages++;
  return 'url("data:' + mimeType + ";base64," + readFileSync(file).toString("base64") + '") /* ' + reference + " */";
});
if (/<\/style/i.test(css)) {
  fail("viewer.css contains </style");
}

// --- The markup ---------------------------------------------------------------------------

const viewerHtml = readInput("web/viewer.html");
const htmlTag = viewerHtml.match(/<html\b[^>]*>/i);
const bodyMatch = viewerHtml.match(/(<body\b[^>]*>)([\s\S]*)<\/body>/i);
if (!htmlTag || !bodyMatch) {
  fail("viewer.html: no <html> or <body> element found");
}
let body = bodyMatch[2]
  .replace(/<script\b[^>]*\bsrc\s*=[^>]*>\s*<\/script\s*>/gi, "")
  .replace(/<link\b[^>]*\bhref\s*=[^>]*>/gi, "");

function hide(markup, id) {
  const tagPattern = new RegExp("<[a-z][a-z0-9]*\\b[^>]*\\sid=\"" + id + "\"[^>]*>", "gi");
  const tags = markup.match(tagPattern) || [];
  if (tags.length !== 1) {
    fail("viewer.html: expected one element with id " + id + ", found " + tags.length);
  }
  return markup.replace(tagPattern, (tag) => {
    const style = tag.match(/\bstyle="([^"]*)"/i);
    if (!style) {
      return tag.replace(/\s*\/?>$/, (end) => ' style="display: none;"' + end);
    }
    // Last, so that it wins over whatever the attribute already says.
    const existing = style[1].trim().replace(/;?$/, ";");
    return tag.replace(style[0], 'style="' + (existing === ";" ? "" : existing + " ") + 'display: none;"');
  });
}
body = hide(body, "toolbarViewerRight");
body = hide(body, "secondaryToolbar");
// Character references keep the page ASCII, like the minified scripts.
body = body.replace(/[^\x00-\x7f]/gu, (c) => "&#" + c.codePointAt(0) + ";");

// --- The page -----------------------------------------------------------------------------

const version = (libraryText.match(/\bpdfjsVersion = '([^']*)'/) || [])[1] || "unknown";

const page = [
  "<!DOCTYPE html>",
  htmlTag[0],
  "<head>",
  '<meta charset="utf-8">',
  '<meta name="viewport" content="width=device-width, initial-scale=1, maximum-scale=1">',
  '<meta name="google" content="notranslate">',
  '<meta http-equiv="X-UA-Compatible" content="IE=edge">',
  "<title>PDF</title>",
  '<link rel="resource" type="application/l10n" href="fake/file/path">',
  // The library then reads documents with XMLHttpRequest, which the local-stream origin serves.
  "<script>window.fetch = undefined; window.Response = undefined;</script>",
  "<script>" + libraryMin + "</script>",
  "<script>var workerJsDataUrl = \"data:application/javascript,\" + encodeURIComponent(" +
    scriptSafeStringLiteral(workerMin) + ");\npdfjsLib.GlobalWorkerOptions.workerSrc = workerJsDataUrl;</script>",
  "<script>" + viewerMin + "</script>",
  "<style>\n" + css + "</style>",
  "</head>",
  bodyMatch[1] + body.replace(/\s+$/, "") + "\n" +
    "<script>\n" +
    "// PDF.js generic viewer " + version + ", Copyright Mozilla Foundation, Apache License 2.0.\n" +
    "// Scripts, worker, styles and images are inlined above; this script runs nothing.\n" +
    "</script>",
  "</body>",
  "</html>",
  "",
].join("\n");

// The only "</script" left must be the end tags written above.
{
  const scriptStarts = (page.match(/<script\b/gi) || []).length;
  const scriptEnds = (page.match(/<\/script/gi) || []).length;
  if (scriptStarts !== 5 || scriptEnds !== 5) {
    fail("expected 5 script elements, found " + scriptStarts + " starts and " + scriptEnds + " \"</script\"");
  }
  for (const [, content] of page.matchAll(/<script>([\s\S]*?)<\/script>/g)) {
    if (/<!--/.test(content)) {
      fail("an inlined script contains \"<!--\"");
    }
  }
}
if (page.split(placeholder).length !== 2) {
  fail("the page must hold " + placeholder + " exactly once");
}

// --- Pieces and C++ source ----------------------------------------------------------------

const bytes = Buffer.from(page, "utf8");
const pieces = [];
for (let start = 0; start < bytes.length;) {
  let end = Math.min(start + pieceLimit, bytes.length);
  // Never cut a UTF-8 sequence: back up over continuation bytes.
  while (end < bytes.length && (bytes[end] & 0xc0) === 0x80) {
    end--;
  }
  pieces.push(bytes.subarray(start, end));
  start = end;
}

function cppLiteralLines(piece) {
  const lines = [];
  let line = "";
  let previous = -1;
  for (const byte of piece) {
    let token;
    if (byte === 0x5c) token = "\\\\";
    // "??" could start a trigraph for compilers that still read them.
    else if (byte === 0x3f && previous === 0x3f) token = "\\?";
    else if (byte === 0x22) token = "\\\"";
    else if (byte === 0x0a) token = "\\n";
    else if (byte === 0x09) token = "\\t";
    else if (byte >= 0x20 && byte < 0x7f) token = String.fromCharCode(byte);
    else token = "\\" + byte.toString(8).padStart(3, "0");
    line += token;
    previous = byte;
    if (byte === 0x0a || line.length >= 160) {
      lines.push('    "' + line + '"');
      line = "";
    }
  }
  if (line) {
    lines.push('    "' + line + '"');
  }
  return lines;
}

const source = [
  "// Generated by the build from the packaged PDF.js viewer (plugin/pdfviewer/tools/build-page.mjs). Do not edit.",
  "#include \"pdfviewer/PdfViewerPage.h\"",
  "",
  "namespace websurface {",
  "",
  "const std::string_view pdfViewerPagePieces[] = {",
  ...pieces.map((piece, index) => "  // piece " + index + "\n  std::string_view{\n" + cppLiteralLines(piece).join("\n") + ",\n    " + piece.length + "},"),
  "};",
  "",
  "const std::size_t pdfViewerPagePieceCount = " + pieces.length + ";",
  "",
  "}  // namespace websurface",
  "",
].join("\n");
writeFileSync(outputCpp, source);
if (outputHtml) {
  writeFileSync(outputHtml, bytes);
}

if (missingImages.size > 0) {
  console.warn("PDF viewer page: the package lacks " + missingImages.size + " image(s) the style sheet uses; " +
    "they are empty: " + [...missingImages].sort().join(", "));
}
console.log("PDF viewer page: " + bytes.length + " bytes in " + pieces.length + " pieces, " + embeddedImages +
  " images inlined, in " + ((Date.now() - started) / 1000).toFixed(1) + " s");
