// Slots for the dialogs whose content comes with their own work: each opens as an empty,
// closable frame so the actions that open them can already be followed.
import { useLang } from '../i18n/context';
import { Modal } from '../ui/Modal';
import { Icon } from '../ui/Icon';

export function LagDialog({ onClose }: { onClose: () => void }) {
  const { t } = useLang();
  return <Modal title={t.lag.title} icon="chart" onClose={onClose} />;
}

export function NewsReader() {
  return null;
}

export function CrashNotice({ text, onHide }: { text: string; onHide: () => void }) {
  return (
    <div class="crash-notice callout ok" role="status" onClick={onHide}>
      <Icon name="check" size={16} />
      <span>{text}</span>
    </div>
  );
}
