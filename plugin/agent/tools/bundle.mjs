// Compiles the agent's TypeScript into one system-register bundle bound to the agent's own
// registry, and minifies it to one line.
//
//   node bundle.mjs <agent source dir> <node_modules dir> <work dir> <output file>
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [agentDir, nodeModulesDir, workDir, outputFile] = process.argv.slice(2).map((argument) => argument && path.resolve(argument));
if (!outputFile) {
  console.error("usage: node bundle.mjs <agent source dir> <node_modules dir> <work dir> <output file>");
  process.exit(2);
}

function fail(message) {
  console.error("browser agent: " + message);
  process.exit(1);
}

const tscPath = path.join(nodeModulesDir, "typescript", "bin", "tsc");
const terserPath = path.join(nodeModulesDir, "terser");
if (!existsSync(tscPath) || !existsSync(path.join(terserPath, "package.json"))) {
  fail("the TypeScript compiler or terser is missing from " + nodeModulesDir +
    "; run scripts/setup (npm ci) to install the versions pinned in package-lock.json");
}

mkdirSync(workDir, { recursive: true });

function compile(project, outFile) {
  const result = spawnSync(process.execPath, [tscPath, "-p", path.join(agentDir, project), "--outFile", outFile],
    { stdio: "inherit" });
  if (result.status !== 0) {
    fail("tsc failed on " + project);
  }
  return readFileSync(outFile, "utf8");
}

const prelude = compile("tsconfig.prelude.json", path.join(workDir, "prelude.js"));
let modules = compile("tsconfig.json", path.join(workDir, "modules.js"));

// tsc names the registry System; the agent must never touch a page's own loader of that name.
const registerCall = /^System\.register\(/gm;
const registrations = (modules.match(registerCall) || []).length;
if (registrations === 0) {
  fail("tsc produced no module registrations");
}
modules = modules.replace(registerCall, "_tavlinSystem.register(");
if (/\bSystem\./.test(modules.replace(/_tavlinSystem\./g, ""))) {
  fail("the compiled modules still refer to a global System");
}

const source = prelude + "\n" + modules + "\n" + '_tavlinSystem.require("uwp/index");\n';
writeFileSync(path.join(workDir, "bundle.js"), source);

const { minify } = createRequire(import.meta.url)(terserPath);
const result = await minify(source, {
  ecma: 5,
  compress: { ecma: 5, passes: 2 },
  mangle: true,
  format: { comments: false, beautify: false, ascii_only: false, semicolons: true },
});
if (!result.code) {
  fail("terser produced no output");
}
writeFileSync(outputFile, result.code);
console.log("browser agent: " + registrations + " modules, " + result.code.length + " bytes");
