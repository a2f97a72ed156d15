import { useEffect, useRef } from 'preact/hooks';
import type { CheckResult } from '../bridge/types';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { Modal } from '../ui/Modal';
import { formatSize } from '../ui/format';
import { installBlocked } from './model';

export interface InstallDialogProps {
  check: CheckResult;
  onConfirm: () => void;
  onClose: () => void;
}

export function InstallDialog({ check, onConfirm, onClose }: InstallDialogProps) {
  const { t, lang } = useLang();
  const blocked = installBlocked(check);
  const confirm = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    confirm.current?.focus();
  }, []);
  const size = (n: number) => formatSize(n, lang);
  return (
    <Modal
      title={t.install.title}
      icon="download"
      onClose={onClose}
      footer={
        <>
          <button type="button" class="btn" onClick={onClose}>
            {t.install.cancel}
          </button>
          <button type="button" class="btn gold" ref={confirm} disabled={blocked} onClick={onConfirm}>
            <Icon name="download" size={16} />
            {t.install.confirm}
          </button>
        </>
      }
    >
      <p>{t.install.text}</p>
      <div class="path-box">
        <Icon name="folder" size={16} />
        <span>{check.root}</span>
      </div>
      <dl class="facts">
        <div>
          <dt>{t.install.download}</dt>
          <dd>{size(check.downloadBytes)}</dd>
        </div>
        <div>
          <dt>{t.install.disk}</dt>
          <dd>{size(check.writeBytes)}</dd>
        </div>
        {check.freeBytes != null && (
          <div class={blocked ? 'bad' : undefined}>
            <dt>{t.install.free}</dt>
            <dd>{size(check.freeBytes)}</dd>
          </div>
        )}
      </dl>
      {blocked && (
        <div class="callout err">
          <Icon name="alert" size={16} />
          <span>{t.install.noSpace}</span>
        </div>
      )}
      {check.folderNotEmpty && (
        <div class="callout warn">
          <Icon name="alert" size={16} />
          <span>{t.install.notEmpty}</span>
        </div>
      )}
    </Modal>
  );
}
