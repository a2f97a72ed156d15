// Every screen test in one process on one browser, file after file: on two busy cores a browser start costs
// seconds, and each file alone would start its own. `node --test ../tests/page/x.test.mjs` runs one file.
import { readdirSync } from 'node:fs';
import './screens.test.mjs';
import './window.test.mjs';
import './look.test.mjs';
import './accounts.test.mjs';
import './dialogs.test.mjs';
import './motion.test.mjs';
import './bar.test.mjs';

// A test file this list leaves out would never run under CTest: say so instead.
const listed = ['screens', 'window', 'look', 'accounts', 'dialogs', 'motion', 'bar'].map((n) => `${n}.test.mjs`);
const missing = readdirSync(new URL('.', import.meta.url)).filter(
  (n) => n.endsWith('.test.mjs') && !listed.includes(n),
);
if (missing.length > 0) throw new Error(`tests/page/suite.mjs does not import ${missing.join(', ')}: add it`);
