// The window behind an open dialog is drawn blurred (modal.css), and the web view, drawing without a GPU,
// blurs a part repainted on its own inside that part only, leaving a hard edge in the blur. What must still
// change there while the dialog is open (a status, a progress figure, a text in another language) has the
// blur redrawn whole with it: the blur's radius alternates by a hundredth of a pixel with each change,
// which no one can see and which makes the engine draw every region's blur again.
import { UNDER_DIALOG } from './motion';

export const BLUR_VAR = '--behind-blur';
const RADII = ['4px', '4.01px'];

/**
 * While a dialog is open over `app`: its endless animations are held by the style sheet; the ones that end
 * (a panel rising, a row fading in) are taken to their end at once, as they start, instead of being held
 * half done; and the whole blur is redrawn with each change under the dialog. Answers the undo.
 */
export function redrawBlurWhole(app: HTMLElement): () => void {
  const regions = [...app.querySelectorAll(UNDER_DIALOG.replace('.behind-dialog', ':scope'))];
  const finishEnding = () => {
    for (const a of app.getAnimations?.({ subtree: true }) ?? []) {
      const target = (a.effect as KeyframeEffect | null)?.target;
      if (!target || !regions.some((r) => r.contains(target))) continue;
      if (a.effect?.getComputedTiming().iterations !== Infinity && a.playState !== 'finished') a.finish();
    }
  };
  let turn = 0;
  const redraw = () => {
    turn = 1 - turn;
    app.style.setProperty(BLUR_VAR, RADII[turn]);
  };
  const watch = new MutationObserver(() => {
    finishEnding();
    redraw();
  });
  for (const region of regions)
    watch.observe(region, { subtree: true, childList: true, attributes: true, characterData: true });
  // Whatever was moving when the dialog opened ends in one whole redraw.
  finishEnding();
  redraw();
  return () => {
    watch.disconnect();
    app.style.removeProperty(BLUR_VAR);
  };
}
