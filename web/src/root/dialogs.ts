// The dialogs over the window: the player's, one at a time, and the install dialog, which a check may
// also offer while another is open.
import type { Dialog, DialogKind, Store } from './state';

export class Dialogs {
  constructor(private readonly store: Store) {}

  open(dialog: Dialog) {
    if (dialog.kind === 'install') this.store.set({ installOpen: true });
    else this.store.set({ dialog });
  }

  /** A check's offer of the install dialog shows at once, over the accounts dialog when that is open. */
  offerInstall() {
    this.open({ kind: 'install' });
  }

  /** Closes the dialog of that kind when it is open. */
  close(kind: DialogKind) {
    if (kind === 'install') this.store.set({ installOpen: false });
    else if (this.store.state.dialog?.kind === kind) this.store.set({ dialog: null });
  }
}
