// What the native side tells the page unasked: a game ended or failed to open, an account to open again,
// and crash reports sent on the player's behalf.
import type { JogoErro, JogoFim } from '../bridge/types';
import { errorText, fill } from '../i18n/dict';
import type { Accounts } from './accounts';
import type { Play } from './play';
import type { RootDeps, Store } from './state';
import { Notice } from './timers';

export const CRASH_NOTICE_MS = 15_000;

export class NativeEvents {
  readonly crashNotice: Notice<string | null>;

  constructor(
    private readonly store: Store,
    private readonly deps: RootDeps,
    private readonly accounts: Accounts,
    private readonly play: Play,
  ) {
    this.crashNotice = new Notice<string | null>(CRASH_NOTICE_MS, (crashNotice) => store.set({ crashNotice }), null);
  }

  async onJogoFim(p: JogoFim) {
    const store = this.store;
    void this.crashCheck();
    if (p.codigo === 3) void this.accounts.reload();
    if (p.codigo === 0 || p.reabre) return;
    const code = p.codigo >= 2 && p.codigo <= 9 ? String(p.codigo) : 'crash';
    const saved = store.state.contas.some((c) => c.id === p.contaId);
    if (!saved) {
      store.set({ loginError: { code, detail: p.texto } });
      if (p.codigo === 3) {
        store.set({ password: '' });
        setTimeout(() => this.deps.focusPassword?.(), 50);
      }
      return;
    }
    const t = store.t;
    const msg = code === 'crash' ? t.contas.errors.crash : (t.account.errors as Record<string, string>)[code];
    store.set({
      contasMsg: {
        msg: fill(t.contas.gameMsg, { nome: p.apelido, msg }),
        detail: code === '8' || code === '9' ? p.texto : undefined,
      },
    });
  }

  async onJogoErro(p: JogoErro) {
    if (p.code === 'login-empty') void this.accounts.reload();
    const t = this.store.t;
    const text = errorText(t, { code: p.code, detail: p.detail });
    this.store.set({ contasMsg: { msg: p.apelido ? fill(t.contas.gameMsg, { nome: p.apelido, msg: text }) : text } });
  }

  async onReabrir(contaId: string) {
    const ok = await this.play.openAccounts([contaId], true);
    if (!ok) void this.deps.api.jogoAguardar(contaId).catch(() => {});
  }

  async crashCheck() {
    let receipts;
    try {
      receipts = await this.deps.api.enviarCrash();
    } catch {
      return;
    }
    if (!receipts || receipts.length === 0) return;
    const numbered = receipts.find((r) => r.relato != null);
    const t = this.store.t;
    this.crashNotice.show(numbered ? fill(t.lag.crashSent, { n: numbered.relato }) : t.lag.crashSentNoNumber);
  }
}
