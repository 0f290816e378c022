// Builds the page when dist/ is missing or older than any of its sources, so the browser tests
// always run against what the current sources produce.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

const root = new URL('..', import.meta.url).pathname;
const built = join(root, 'dist', 'index.html');

function newest(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  return readdirSync(path).reduce((m, name) => Math.max(m, newest(join(path, name))), st.mtimeMs);
}

const sources = ['src', 'index.html', 'vite.config.ts', 'package-lock.json', 'tsconfig.json'].map((p) => join(root, p));
const stale = !existsSync(built) || sources.some((p) => existsSync(p) && newest(p) > statSync(built).mtimeMs);
// With --quiet (the Makefile) one line says what happens and the build's own output is shown only on failure.
const quiet = process.argv.includes('--quiet');
if (stale) {
  if (!quiet) {
    execFileSync('npm', ['run', 'build'], { cwd: root, stdio: 'inherit' });
  } else {
    console.log('[make] building the front end…');
    try {
      execFileSync('npm', ['run', 'build'], { cwd: root, stdio: 'pipe' });
    } catch (e) {
      process.stderr.write(`${e.stdout ?? ''}${e.stderr ?? ''}`);
      process.exit(1);
    }
  }
}
