// The page for an ordinary browser, answered from sample data so the screens can be designed and tested
// without the launcher: `npm run dev`, and `vite build --mode sample`. Never embedded in the launcher.
import { boot } from './boot';
import { sampleBackend } from './bridge/sample';

boot(sampleBackend);
