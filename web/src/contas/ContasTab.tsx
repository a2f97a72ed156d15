import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { toError } from '../bridge/api';
import { useApi } from '../bridge/context';
import type { ContaEdit, ContaView } from '../bridge/types';
import { errorText, fill } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { MAX_SAVED, blankEdit, canSave, editAfterRemoval, editOf, pickAccount, savePayload, startEdit } from './model';
import { noBlanks } from '../cards/LoginCard';

export interface ContasTabProps {
  contas: ContaView[];
  start: string | null;
  onReload: () => Promise<void>;
}

const LIGHT_ICONS = ['monitor', 'chart', 'volume', 'sparkles'];
const FOCUS_DELAY_MS = 30;

export function ContasTab({ contas, start, onReload }: ContasTabProps) {
  const { t } = useLang();
  const api = useApi();
  const id = useId();
  // The form's values live in a ref, read by every draw and by save: a typed key changes the ref alone and
  // draws the tab again only when what is shown depends on it (Save turning on or off). A draw per key made
  // fast typing fall behind, so that a click right after the keys overtook the last of them.
  const [drawn, setDrawn] = useState<ContaEdit>(() => startEdit(contas, start));
  const editRef = useRef(drawn);
  const edit = editRef.current;
  const setEdit = (next: ContaEdit | ((e: ContaEdit) => ContaEdit)) => {
    editRef.current = typeof next === 'function' ? next(editRef.current) : next;
    setDrawn(editRef.current);
  };
  const savedOf = (e: ContaEdit) => (e.id != null ? (contas.find((c) => c.id === e.id) ?? null) : null);
  const [pwOpen, setPwOpen] = useState(() => !!savedOf(startEdit(contas, start))?.senhaErrada);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  const [seen, setSeen] = useState(contas.length > 0);
  const loginRef = useRef<HTMLInputElement>(null);
  const passRef = useRef<HTMLInputElement>(null);
  const current = savedOf(edit);
  const isNew = edit.id == null;

  useEffect(() => {
    if (seen || contas.length === 0) return;
    setSeen(true);
    if (start !== 'nova') {
      const c = pickAccount(contas, start);
      if (c) setEdit(editOf(c));
    }
  }, [contas.length]);

  useEffect(() => {
    const timer = setTimeout(() => {
      if (isNew && seen) loginRef.current?.focus();
      else if (pwOpen) passRef.current?.focus();
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [edit.id, pwOpen]);

  const select = (e: ContaEdit, wrong: boolean) => {
    setEdit(e);
    setPwOpen(wrong);
    setError(null);
    setSaved(false);
    setConfirm(false);
  };
  const change = (patch: Partial<ContaEdit>) => {
    setEdit((e) => ({ ...e, ...patch }));
    setSaved(false);
    setError(null);
  };
  const typed = (patch: Partial<ContaEdit>, passwordOpen = pwOpen) => {
    const before = editRef.current;
    editRef.current = { ...before, ...patch };
    if (canSave(editRef.current, passwordOpen, busy) !== canSave(before, pwOpen, busy)) setDrawn(editRef.current);
    setSaved(false);
    setError(null);
  };

  const save = async () => {
    const edit = editRef.current;
    if (!canSave(edit, pwOpen, busy)) return;
    setBusy(true);
    setError(null);
    try {
      const view = await api.contaSalvar(savePayload(edit, pwOpen));
      await onReload();
      setEdit(editOf(view));
      setPwOpen(false);
      setSaved(true);
    } catch (e) {
      setError(errorText(t, toError(e)));
    }
    setBusy(false);
  };

  const remove = async () => {
    if (edit.id == null) return;
    const before = contas;
    const removed = edit.id;
    setBusy(true);
    try {
      await api.contaRemover(removed);
      await onReload();
      const next = editAfterRemoval(before, removed);
      setEdit(next);
      setPwOpen(false);
      setSaved(false);
      setConfirm(false);
    } catch (e) {
      setError(errorText(t, toError(e)));
    }
    setBusy(false);
  };

  const showPassword = isNew || pwOpen;
  const mainLocked = !isNew && !!current?.principal && contas.length === 1;

  return (
    <div class="contas-tab">
      <div class="conta-list">
        {contas.length === 0 ? (
          <p class="hint">{t.contas.empty}</p>
        ) : (
          contas.map((c) => (
            <button
              type="button"
              class={edit.id === c.id ? 'conta-pick on' : 'conta-pick'}
              aria-pressed={edit.id === c.id}
              onClick={() => select(editOf(c), c.senhaErrada)}
            >
              <span class="conta-line">
                {c.principal && <Icon name="crown" size={12} class="crown-mark" />}
                <span class="apelido">{c.apelido}</span>
                {c.senhaErrada && <Icon name="key" size={12} class="key-mark" />}
              </span>
              <small>{c.conta}</small>
            </button>
          ))
        )}
        {contas.length < MAX_SAVED && (
          <button
            type="button"
            class={isNew ? 'conta-pick add on' : 'conta-pick add'}
            onClick={() => select(blankEdit(contas), false)}
          >
            + {t.contas.addAccount}
          </button>
        )}
        <p class="hint">{fill(t.contas.savedHint, { max: MAX_SAVED })}</p>
      </div>
      <form
        class="conta-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        {isNew && <h4 class="form-title">{t.contas.newAccount}</h4>}
        {current?.senhaErrada && (
          <div class="callout warn">
            <Icon name="key" size={16} />
            <span>{t.contas.wrongPassword}</span>
          </div>
        )}
        <div class="field">
          <label for={`${id}-n`}>{t.contas.nickname}</label>
          <input
            id={`${id}-n`}
            type="text"
            maxLength={24}
            placeholder={t.contas.nicknamePh}
            value={edit.apelido}
            onInput={(e) => typed({ apelido: e.currentTarget.value })}
          />
        </div>
        <div class="field">
          <label for={`${id}-c`}>{t.contas.account}</label>
          <input
            id={`${id}-c`}
            ref={loginRef}
            type="text"
            maxLength={32}
            autoComplete="username"
            spellcheck={false}
            value={edit.conta}
            onInput={(e) => {
              const el = e.currentTarget;
              const v = noBlanks(el.value);
              if (v !== el.value) el.value = v;
              const reopen = !!current && v.toLowerCase() !== current.conta.toLowerCase();
              typed({ conta: v }, pwOpen || reopen);
              if (reopen) setPwOpen(true);
            }}
          />
        </div>
        {showPassword ? (
          <div class="field">
            <label for={`${id}-s`}>{t.contas.password}</label>
            <input
              id={`${id}-s`}
              ref={passRef}
              type="password"
              maxLength={64}
              autoComplete="current-password"
              value={edit.senha ?? ''}
              onInput={(e) => typed({ senha: e.currentTarget.value })}
            />
          </div>
        ) : (
          <div class="saved-password">
            <Icon name="lock" size={13} />
            <span>{t.contas.savedPassword}</span>
            <button type="button" class="link-btn" onClick={() => setPwOpen(true)}>
              {t.contas.changePassword}
            </button>
          </div>
        )}
        <div class="field">
          <span class="label" id={`${id}-pf`}>
            {t.contas.profile}
          </span>
          <div class="seg" role="radiogroup" aria-labelledby={`${id}-pf`}>
            {(['normal', 'leve'] as const).map((v) => (
              <button
                type="button"
                role="radio"
                aria-checked={edit.perfil === v}
                class={edit.perfil === v ? 'on' : ''}
                onClick={() => change({ perfil: v })}
              >
                {v === 'normal' ? t.contas.profileNormal : t.contas.profileLight}
              </button>
            ))}
          </div>
          {edit.perfil === 'leve' && (
            <div class="light-chips">
              {t.contas.lightChips.map((chip, i) => (
                <span class="light-chip">
                  <Icon name={LIGHT_ICONS[i]} size={13} />
                  {chip}
                </span>
              ))}
            </div>
          )}
          <p class="hint">{t.contas.profileHint}</p>
        </div>
        <label class="check">
          <input
            type="checkbox"
            checked={edit.reabrir}
            onChange={(e) => change({ reabrir: e.currentTarget.checked })}
          />
          {t.contas.reopen}
        </label>
        <p class="hint">{t.contas.reopenHint}</p>
        <label class="check">
          <input
            type="checkbox"
            checked={edit.principal}
            disabled={mainLocked}
            onChange={(e) => change({ principal: e.currentTarget.checked })}
          />
          {t.contas.main}
        </label>
        <p class="hint">{t.contas.mainHint}</p>
        {error && (
          <div class="alert-line" role="alert">
            <Icon name="alert" size={14} />
            <span>{error}</span>
          </div>
        )}
        <div class="form-actions">
          {!isNew &&
            (confirm ? (
              <span class="confirm">
                <span>{fill(t.contas.removeConfirm, { nome: current?.apelido || edit.conta })}</span>
                <button type="button" class="btn danger" disabled={busy} onClick={() => void remove()}>
                  {t.contas.removeYes}
                </button>
                <button type="button" class="btn" onClick={() => setConfirm(false)}>
                  {t.contas.cancel}
                </button>
              </span>
            ) : (
              <button type="button" class="link-btn remove" onClick={() => setConfirm(true)}>
                <Icon name="x" size={12} />
                {t.contas.remove}
              </button>
            ))}
          <span class="grow" />
          {saved && (
            <span class="saved-mark" role="status">
              <Icon name="check" size={14} />
              {t.contas.saved}
            </span>
          )}
          <button type="submit" class="btn gold" disabled={!canSave(edit, pwOpen, busy)}>
            <Icon name="check" size={14} />
            {t.contas.save}
          </button>
        </div>
      </form>
    </div>
  );
}
