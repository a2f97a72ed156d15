// The window behind an open dialog is drawn blurred (modal.css), and the web view, drawing without a GPU,
// blurs a part repainted on its own inside that part only, leaving a hard edge in the blur. What must still
// change there while the dialog is open (a status, a progress figure, a text in another language) has the
// blur redrawn whole with it: the blur's radius alternates by a hundredth of a pixel with each change,
// which no one can see and which makes the engine draw every region's blur again.
import { UNDER_DIALOG } from './motion';

export const BLUR_VAR = '--behind-blur';
const RADII = ['4px', '4.01px'];

/** While a dialog is open over `app`: redraws the whole blur with each change under it; answers the undo. */
export function redrawBlurWhole(app: HTMLElement): () => void {
  let turn = 0;
  const watch = new MutationObserver(() => {
    turn = 1 - turn;
    app.style.setProperty(BLUR_VAR, RADII[turn]);
  });
  for (const region of app.querySelectorAll(UNDER_DIALOG.replace('.behind-dialog', ':scope')))
    watch.observe(region, { subtree: true, childList: true, attributes: true, characterData: true });
  return () => {
    watch.disconnect();
    app.style.removeProperty(BLUR_VAR);
  };
}
