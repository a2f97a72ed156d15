// The root's timers, each one owned by a single value so that a new start replaces the old timer and
// nothing keeps running once the page is taken down.

/** A message shown for a while: a new show restarts the wait, `hide` ends it at once. */
export class Notice<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly ms: number,
    private readonly put: (value: T) => void,
    private readonly gone: T,
  ) {}

  show(value: T) {
    this.stop();
    this.put(value);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.put(this.gone);
    }, this.ms);
  }

  hide() {
    this.stop();
    this.put(this.gone);
  }

  stop() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}

/** Work repeated every `ms`, run once at the start. */
export class Repeat {
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly ms: number,
    private readonly run: () => void,
  ) {}

  get running(): boolean {
    return this.timer !== null;
  }

  start() {
    this.run();
    this.timer = setInterval(() => this.run(), this.ms);
  }

  stop() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }
}
