// The page's language and the news feed, which is fetched in that language: a change of language
// fetches the feed again, and the feed's idea of the player's country can choose the language.
import type { Prefs } from '../bridge/types';
import { browserLanguage, countryLanguage, isLang, storeAutoLanguage, type Lang } from '../i18n/dict';
import { DEFAULT_PREFS, type RootDeps, type Store } from './state';
import { Repeat } from './timers';

export const FEED_EVERY_MS = 120_000;

export class Language {
  private readonly feedTimer = new Repeat(FEED_EVERY_MS, () => this.fetchFeed());
  /** Answers of a feed fetched before the last stop are dropped. */
  private feedGeneration = 0;

  constructor(
    private readonly store: Store,
    private readonly deps: RootDeps,
    private readonly mounted: () => boolean,
    private readonly storage: () => Storage | undefined,
  ) {}

  set(lang: Lang) {
    if (lang === this.store.state.lang) return;
    this.store.set({ lang });
    if (this.mounted()) this.restartFeed();
  }

  /** The site's idea of the player's country decides the language until the player picks one. */
  auto() {
    const { feed, prefs } = this.store.state;
    if (!feed || feed.stale || !prefs || prefs.locale) return;
    const lang = countryLanguage(feed.data?.country ?? null);
    if (lang && lang !== this.store.state.lang) {
      storeAutoLanguage(lang, this.storage());
      this.set(lang);
    }
  }

  choose(code: Lang) {
    const prefs: Prefs = { ...(this.store.state.prefs ?? DEFAULT_PREFS), locale: code };
    this.store.set({ prefs });
    this.set(code);
    void this.deps.api.setPrefs(prefs).catch(() => {});
  }

  /** Preferences saved by the settings dialog. */
  holdPrefs(prefs: Prefs) {
    this.store.set({ prefs });
    if (isLang(prefs.locale)) this.set(prefs.locale);
    else
      this.set(
        countryLanguage(this.store.state.feed?.data?.country ?? null) ??
          browserLanguage(this.deps.browserTag ?? globalThis.navigator?.language),
      );
  }

  // ---- the feed

  startFeed() {
    this.feedTimer.start();
  }

  stopFeed() {
    this.feedTimer.stop();
    this.feedGeneration++;
  }

  private restartFeed() {
    this.stopFeed();
    this.startFeed();
  }

  private fetchFeed() {
    const generation = this.feedGeneration;
    this.deps.api.feed(this.store.state.lang).then(
      (feed) => {
        if (generation !== this.feedGeneration || !this.mounted()) return;
        this.store.set({ feed, feedFailed: false });
        this.auto();
      },
      () => {
        if (generation !== this.feedGeneration || !this.mounted()) return;
        this.store.set({ feedFailed: true });
      },
    );
  }
}
