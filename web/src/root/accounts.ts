// The saved accounts: the list on the card and the ticks.
import type { RootDeps, Store } from './state';
import { isOpenState } from './derive';

export class Accounts {
  constructor(
    private readonly store: Store,
    private readonly deps: RootDeps,
  ) {}

  async reload() {
    try {
      this.store.set({ contas: await this.deps.api.contasListar() });
    } catch {
      // The list on screen stays as it was.
    }
  }

  tick(id: string, ticked: boolean) {
    const contas = this.store.state.contas.map((c) => (c.id === id ? { ...c, marcada: ticked } : c));
    this.store.set({ contas, contasMsg: null });
    this.deps.api.contasMarcar(contas.filter((c) => c.marcada).map((c) => c.id)).catch(() => this.reload());
  }

  showGame(id: string) {
    void this.deps.api.jogoMostrar(id).catch(() => {});
  }

  /** Whether the account with this id is running now. */
  isOpen(id: string): boolean {
    const jogo = this.store.state.painel?.jogos.find((j) => j.contaId === id);
    return !!jogo && isOpenState(jogo.estado);
  }
}
