import { Icon } from '../ui/Icon';

/** Floats over the window after crash reports were sent; a click hides it. */
export function CrashNotice({ text, onHide }: { text: string; onHide: () => void }) {
  return (
    <div class="crash-notice callout ok" role="status" onClick={onHide}>
      <Icon name="check" size={16} />
      <span>{text}</span>
    </div>
  );
}
