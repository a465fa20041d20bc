// Bytes as C++ source: pieces short enough for every compiler's string literal limits,
// written as escaped literals.

// Pieces of at most `limit` bytes. Text pieces never cut a UTF-8 sequence.
export function splitPieces(bytes, limit, { text = false } = {}) {
  const pieces = [];
  for (let start = 0; start < bytes.length;) {
    let end = Math.min(start + limit, bytes.length);
    // Back up over continuation bytes.
    while (text && end < bytes.length && (bytes[end] & 0xc0) === 0x80) {
      end--;
    }
    pieces.push(bytes.subarray(start, end));
    start = end;
  }
  return pieces;
}

// The lines of one string literal holding the piece, indented for an initialiser list.
export function cppLiteralLines(piece) {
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
    // Always three digits, so a digit that follows is never read into the escape.
    else token = "\\" + byte.toString(8).padStart(3, "0");
    line += token;
    previous = byte;
    if (byte === 0x0a || line.length >= 160) {
      lines.push('    "' + line + '"');
      line = "";
    }
  }
  if (line || lines.length === 0) {
    lines.push('    "' + line + '"');
  }
  return lines;
}

// One piece as a std::string_view initialiser (its length given, so NUL bytes survive).
export function cppPiece(piece, comment) {
  return "  // " + comment + "\n  std::string_view{\n" + cppLiteralLines(piece).join("\n") + ",\n    " + piece.length + "},";
}
