// The dialogs over the window: one at a time, opened by the player or, for the install dialog, offered
// by a check.
import type { Dialog, DialogKind, Store } from './state';

export class Dialogs {
  /** The install dialog was offered while another dialog was open: it shows when that one closes. */
  private installWaiting = false;

  constructor(private readonly store: Store) {}

  open(dialog: Dialog) {
    this.store.set({ dialog });
  }

  /** A check's offer of the install dialog never covers a dialog the player is using. */
  offerInstall() {
    if (this.store.state.dialog) this.installWaiting = true;
    else this.open({ kind: 'install' });
  }

  /** Closes the dialog of that kind when it is the one shown; closing the install dialog also drops its offer. */
  close(kind: DialogKind) {
    if (kind === 'install') this.installWaiting = false;
    if (this.store.state.dialog?.kind !== kind) return;
    const next: Dialog | null = this.installWaiting ? { kind: 'install' } : null;
    this.installWaiting = false;
    this.store.set({ dialog: next });
  }
}
