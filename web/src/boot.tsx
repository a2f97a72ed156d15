import { render } from 'preact';
import './styles/fonts.css';
import './styles/app.css';
import { AppRoot } from './root/AppRoot';
import { createApi, hostBridge, type Backend } from './bridge/api';
import { createWin } from './bridge/win';
import { installTooltips } from './ui/tooltip';

/**
 * Draws the page. Inside the launcher's window its commands go to the shell's bridge; elsewhere to
 * `outside`. Whether the page is hosted is decided here, once: a bridge that shows up later does not
 * turn the page into a hosted one.
 */
export function boot(outside: Backend) {
  const host = hostBridge();
  installTooltips();
  render(
    <AppRoot deps={{ api: createApi(host ?? outside), win: createWin(host?.window), inHost: host !== undefined }} />,
    document.getElementById('root')!,
  );
}
