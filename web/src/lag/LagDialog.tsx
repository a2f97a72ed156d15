import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { toError } from '../bridge/api';
import { useApi } from '../bridge/context';
import type { ErrorValue, LagResult } from '../bridge/types';
import { fill, type Dict } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { Modal } from '../ui/Modal';

export type LagStage = 'pronto' | 'enviando' | 'feito';

/** "lag-wait" carries the seconds left in its detail; other refusals read the shared texts. */
export function lagErrorText(t: Dict, err: ErrorValue): string {
  if (err.code === 'lag-wait') return fill(t.lag.wait, { s: err.detail });
  const errors = t.errors as Record<string, string>;
  return errors[err.code] ?? t.errors.unknown;
}

export const COMMENT_MAX = 500;

export function LagDialog({ conta, onClose }: { conta: string | null; onClose: () => void }) {
  const { t } = useLang();
  const api = useApi();
  const id = useId();
  const [stage, setStage] = useState<LagStage>('pronto');
  // The comment is read from its field when it is sent; a draw of the dialog per key made fast typing fall
  // behind, so that a click on Send overtook the last keys.
  const comment = useRef('');
  const [answer, setAnswer] = useState<LagResult | null>(null);
  const [error, setError] = useState<ErrorValue | null>(null);
  const sendRef = useRef<HTMLButtonElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  useEffect(() => {
    (stage === 'feito' ? closeRef : sendRef).current?.focus();
  }, [stage === 'feito']);

  const send = async () => {
    setStage('enviando');
    setError(null);
    try {
      const r = await api.relatarLag(conta, comment.current);
      if (!alive.current) return;
      setAnswer(r);
      setStage('feito');
    } catch (e) {
      if (!alive.current) return;
      setError(toError(e));
      setStage('pronto');
    }
  };

  const sending = stage === 'enviando';
  const done = stage === 'feito' && answer;
  return (
    <Modal
      title={t.lag.title}
      icon="chart"
      onClose={onClose}
      footer={
        done ? (
          <button type="button" class="btn gold" ref={closeRef} onClick={onClose}>
            {t.lag.close}
          </button>
        ) : (
          <>
            <button type="button" class="btn" disabled={sending} onClick={onClose}>
              {t.lag.cancel}
            </button>
            <button type="button" class="btn gold" ref={sendRef} disabled={sending} onClick={() => void send()}>
              <Icon name={sending ? 'refresh' : 'chart'} size={16} class={sending ? 'spin' : undefined} />
              {sending ? t.lag.sending : t.lag.send}
            </button>
          </>
        )
      }
    >
      {done ? (
        <>
          <div class="callout ok" role="status">
            <Icon name="check" size={16} />
            <span>{answer.relato != null ? fill(t.lag.sent, { n: answer.relato }) : t.lag.sentNoNumber}</span>
          </div>
          {answer.temLog === false && (
            <div class="callout warn">
              <Icon name="alert" size={16} />
              <span>{t.lag.noLog}</span>
            </div>
          )}
          <p class="hint">{t.lag.after}</p>
        </>
      ) : (
        <>
          <p>{t.lag.intro}</p>
          <div class="callout warn">
            <Icon name="info" size={16} />
            <span>{t.lag.tip}</span>
          </div>
          <div class="field lag-field">
            <label for={`${id}-c`}>{t.lag.what}</label>
            <textarea
              id={`${id}-c`}
              rows={3}
              maxLength={COMMENT_MAX}
              placeholder={t.lag.placeholder}
              value={comment.current}
              disabled={sending}
              onInput={(e) => void (comment.current = e.currentTarget.value)}
            />
          </div>
          <p class="hint">{t.lag.privacy}</p>
          {error && (
            <div class="callout err" role="alert">
              <Icon name="alert" size={16} />
              <span>{lagErrorText(t, error)}</span>
            </div>
          )}
        </>
      )}
    </Modal>
  );
}
