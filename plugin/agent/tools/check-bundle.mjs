// Checks the three rules that the plug-in's escaping of the agent relies on: one line, backslashes
// only in the escapes \n, \r and \b, plain ASCII. Exits non-zero, naming the place, when one is broken.
//
//   node check-bundle.mjs <bundle file>
import { readFileSync } from "node:fs";

const file = process.argv[2];
if (!file) {
  console.error("usage: node check-bundle.mjs <bundle file>");
  process.exit(2);
}

const bytes = readFileSync(file);
const problems = [];

function context(offset) {
  const from = Math.max(0, offset - 40);
  const to = Math.min(bytes.length, offset + 40);
  return JSON.stringify(bytes.subarray(from, to).toString("latin1"));
}

function report(offset, rule) {
  if (problems.length < 10) {
    problems.push("offset " + offset + ": " + rule + " near " + context(offset));
  }
}

if (bytes.length === 0) {
  problems.push("the bundle is empty");
}
for (let offset = 0; offset < bytes.length; offset++) {
  const byte = bytes[offset];
  if (byte === 0x0a || byte === 0x0d) {
    report(offset, "a line break (the agent must be one line)");
  } else if (byte === 0x00) {
    report(offset, "a NUL character");
  } else if (byte >= 0x80) {
    report(offset, "a byte outside plain ASCII");
  } else if (byte === 0x5c) {
    const next = bytes[offset + 1];
    if (next !== 0x6e && next !== 0x72 && next !== 0x62) {
      report(offset, "a backslash that does not begin \\n, \\r or \\b");
    } else {
      offset++;
    }
  }
}

if (problems.length > 0) {
  console.error("browser agent: " + file + " breaks the rules the plug-in's escaping relies on:");
  for (const problem of problems) {
    console.error("  " + problem);
  }
  process.exit(1);
}
