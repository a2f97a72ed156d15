// Every screen test in one process on one browser, file after file: on two busy cores a browser start costs
// seconds, and each file alone would start its own. `node --test ../tests/page/x.test.mjs` runs one file.
import './screens.test.mjs';
import './window.test.mjs';
import './look.test.mjs';
import './accounts.test.mjs';
import './dialogs.test.mjs';
import './motion.test.mjs';
