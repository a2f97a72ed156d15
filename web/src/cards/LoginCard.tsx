import type { Ref } from 'preact';
import { useId } from 'preact/hooks';
import type { ErrorValue } from '../bridge/types';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { tip } from '../ui/tooltip';

export interface LoginCardProps {
  localSaved: string | null;
  user: string;
  password: string;
  remember: boolean;
  error: ErrorValue | null;
  disabled: boolean;
  userRef?: Ref<HTMLInputElement>;
  passwordRef?: Ref<HTMLInputElement>;
  onUser: (v: string) => void;
  onPassword: (v: string) => void;
  onRemember: (v: boolean) => void;
  onSwitch: () => void;
  onCreate: () => void;
  onSubmit: () => void;
}

/** The game's own results that carry its text worth showing under the message. */
const WITH_DETAIL = ['8', '9', 'crash'];

export function loginErrorText(t: ReturnType<typeof useLang>['t'], err: ErrorValue): string {
  const table = t.account.errors as Record<string, string>;
  return table[err.code] ?? table.crash;
}

/** Account names never hold blanks: typed or pasted ones are dropped at once. */
export const noBlanks = (v: string) => v.replace(/\s+/g, '');

export function LoginCard(p: LoginCardProps) {
  const { t } = useLang();
  const id = useId();
  return (
    <section class="panel slim login-card" data-card="login">
      <div class="panel-head">
        <Icon name="user" size={16} />
        <h3>{t.account.title}</h3>
      </div>
      <div class="card-body">
        {p.localSaved ? (
          <div class="signed-as">
            <span class="muted">{t.account.signedAs}</span>
            <b {...tip(p.localSaved)}>{p.localSaved}</b>
            <button type="button" class="link-btn" disabled={p.disabled} onClick={p.onSwitch}>
              <Icon name="logout" size={12} />
              {t.account.switch}
            </button>
          </div>
        ) : (
          <form
            class="login-form"
            onSubmit={(e) => {
              e.preventDefault();
              p.onSubmit();
            }}
          >
            <div class="field">
              <label for={`${id}-u`}>{t.account.user}</label>
              <input
                id={`${id}-u`}
                ref={p.userRef}
                type="text"
                maxLength={32}
                autoComplete="username"
                spellcheck={false}
                value={p.user}
                disabled={p.disabled}
                onInput={(e) => {
                  const el = e.currentTarget;
                  const clean = noBlanks(el.value);
                  if (clean !== el.value) el.value = clean;
                  p.onUser(clean);
                }}
              />
            </div>
            <div class="field">
              <label for={`${id}-p`}>{t.account.password}</label>
              <input
                id={`${id}-p`}
                ref={p.passwordRef}
                type="password"
                maxLength={64}
                autoComplete="current-password"
                value={p.password}
                disabled={p.disabled}
                onInput={(e) => p.onPassword(e.currentTarget.value)}
              />
            </div>
            <div class="login-row">
              <label class="check">
                <input
                  type="checkbox"
                  checked={p.remember}
                  disabled={p.disabled}
                  onChange={(e) => p.onRemember(e.currentTarget.checked)}
                />
                {t.account.remember}
              </label>
              <button type="button" class="link-btn" onClick={p.onCreate}>
                {t.account.create}
              </button>
            </div>
            <button type="submit" class="sr-submit" tabIndex={-1} aria-hidden="true" />
          </form>
        )}
        {p.error && (
          <div class="alert-line" role="alert">
            <Icon name="alert" size={14} />
            <span>
              {loginErrorText(t, p.error)}
              {WITH_DETAIL.includes(p.error.code) && p.error.detail && (
                <small class="alert-detail">{p.error.detail}</small>
              )}
            </span>
          </div>
        )}
      </div>
    </section>
  );
}
