import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';
import { Icon } from './Icon';
import { useLang } from '../i18n/context';

export interface ModalProps {
  title: string;
  icon?: string;
  onClose: () => void;
  children?: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
  parchment?: boolean;
}

const FOCUSABLE_BODY = 'button, input, select';

export function Modal({ title, icon, onClose, children, footer, wide, parchment }: ModalProps) {
  const { t } = useLang();
  const box = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const foot = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const titleId = useId();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (box.current?.contains(document.activeElement)) return;
    const candidates = [
      ...(body.current?.querySelectorAll<HTMLElement>(FOCUSABLE_BODY) ?? []),
      ...(foot.current?.querySelectorAll<HTMLElement>('button') ?? []),
    ];
    candidates[0]?.focus();
  }, []);

  const cls = ['modal', wide ? 'modal-wide' : '', parchment ? 'modal-parchment' : ''].filter(Boolean).join(' ');
  return (
    <div
      class="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div class={cls} ref={box} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div class="modal-head">
          {icon && <Icon name={icon} size={18} class="modal-icon" />}
          <h2 id={titleId}>{title}</h2>
          <button type="button" class="modal-x" aria-label={t.news.close} onClick={onClose}>
            <Icon name="x" size={16} />
          </button>
        </div>
        <div class="modal-body" ref={body}>
          {children}
        </div>
        {footer && (
          <div class="modal-foot" ref={foot}>
            {footer}
          </div>
        )}
      </div>
    </div>
  );
}
