import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ApiContext } from '../bridge/context';
import { dictFor, fill } from '../i18n/dict';
import { LangContext } from '../i18n/context';
import { BottomBar } from '../bar/BottomBar';
import { InstallDialog } from '../bar/InstallDialog';
import { TitleBar } from '../parts/TitleBar';
import { Showcase } from '../parts/Showcase';
import { CrashNotice } from '../parts/Dialogs';
import { NewsPanel } from '../news/NewsPanel';
import { NewsReader } from '../news/NewsReader';
import { localFeed, soonFeed, type Feed, type FeedNews } from '../news/feed';
import { LagDialog } from '../lag/LagDialog';
import { SettingsDialog } from '../settings/SettingsDialog';
import { LoginCard } from '../cards/LoginCard';
import { ContasCard } from '../cards/ContasCard';
import { ContasDialog } from '../contas/ContasDialog';
import type { Alts } from '../contas/model';
import { RootController, type RootDeps } from './controller';
import { playSubLabel, playTarget } from './derive';
import { pauseWhileHidden } from '../ui/motion';
import { redrawBlurWhole } from '../ui/behind';

/** The page's root. `deps` brings the command object, the window and whether the launcher hosts the page. */
export function AppRoot({ deps }: { deps: Pick<RootDeps, 'api' | 'win' | 'inHost'> & Partial<RootDeps> }) {
  const { api, win, inHost } = deps;
  const userRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const appRef = useRef<HTMLDivElement>(null);
  const ctl = useMemo(
    () =>
      new RootController({
        setZoom: (z) => document.documentElement.style.setProperty('--zoom', String(z)),
        focusUser: () => userRef.current?.focus(),
        focusPassword: () => passwordRef.current?.focus(),
        ...deps,
      }),
    [],
  );
  const [s, setS] = useState(ctl.state);

  useEffect(() => {
    const off = ctl.subscribe(setS);
    ctl.mount();
    return () => {
      off();
      ctl.unmount();
    };
  }, [ctl]);

  useEffect(() => pauseWhileHidden(), []);

  // Outside the launcher, `?modal=<tab>` opens the accounts dialog at that tab for designing it.
  useEffect(() => {
    if (inHost) return;
    const tab = new URLSearchParams(location.search).get('modal');
    if (tab === 'contas' || tab === 'abertas' || tab === 'janelas' || tab === 'regras') ctl.openContasDialog(tab, null);
  }, []);

  useEffect(() => {
    document.documentElement.lang = s.lang;
  }, [s.lang]);

  useEffect(() => {
    if (!inHost) return;
    // Inside the launcher the browser's context menu only makes sense over text fields.
    const onMenu = (e: MouseEvent) => {
      const el = e.target as HTMLElement | null;
      if (el?.closest('input, textarea')) return;
      e.preventDefault();
    };
    document.addEventListener('contextmenu', onMenu);
    return () => document.removeEventListener('contextmenu', onMenu);
  }, []);

  const t = dictFor(s.lang);
  const langValue = useMemo(() => ({ lang: s.lang, t }), [s.lang]);
  const local = s.info?.local ?? null;
  const links = ctl.links();
  const target = playTarget(s.contas, s.painel, !!local);
  const subLabel = playSubLabel(target, s.phase, !!s.check?.installed, t);
  const address = local ? `${local.servidor}:${local.porta}` : '';
  const localDetail = local ? fill(t.local.detail, { pasta: local.pastaJogo, endereco: address }) : null;
  const showContas = s.contas.length > 0 && !local;
  const soon = s.phase === 'soon' || (!!s.info?.comingSoon && s.check?.state === 'soon');
  const feed: Feed | null =
    (s.feed?.data as Feed | undefined) ??
    (s.feedFailed ? (local ? localFeed(t, links, local.pastaJogo, address) : soon ? soonFeed(t, links) : null) : null);
  const principal = s.contas.find((c) => c.principal) ?? null;
  const lagConta = principal?.conta || s.user.trim() || null;
  const dialog = s.dialog;
  // The install dialog shows the check's figures: it waits for a check result.
  const installShown = s.installOpen && !!s.check;
  const dialogShown = dialog != null || installShown;
  useEffect(() => (dialogShown && appRef.current ? redrawBlurWhole(appRef.current) : undefined), [dialogShown]);

  return (
    <ApiContext.Provider value={api}>
      <LangContext.Provider value={langValue}>
        {/* The window behind an open dialog is blurred (modal.css). */}
        <div class={dialogShown ? 'app behind-dialog' : 'app'} ref={appRef}>
          <TitleBar
            local={!!local}
            links={links}
            onLanguage={(code) => ctl.chooseLanguage(code)}
            onSettings={() => ctl.openDialog({ kind: 'settings' })}
            onMinimize={() => void win.minimize()}
            onClose={() => void win.close()}
          />
          <main class="stage">
            <Showcase
              feed={feed}
              links={links}
              soon={soon}
              vote={links.vote || null}
              local={local ? { address, reachable: s.localReachable } : null}
            />
            <aside class="side">
              {showContas ? (
                <ContasCard
                  contas={s.contas}
                  painel={s.painel}
                  message={s.contasMsg}
                  onTick={(id, on) => ctl.tick(id, on)}
                  onShow={(id) => ctl.showGame(id)}
                  onFix={(id) => ctl.openContasDialog('contas', id)}
                  onAdd={() => ctl.openContasDialog('contas', 'nova')}
                  onManage={() => ctl.openContasDialog('contas', null)}
                />
              ) : (
                <LoginCard
                  localSaved={local ? s.localSaved : null}
                  user={s.user}
                  password={s.password}
                  remember={s.remember}
                  error={s.loginError}
                  disabled={s.phase === 'launching'}
                  userRef={userRef}
                  passwordRef={passwordRef}
                  onUser={(v) => ctl.setUser(v)}
                  onPassword={(v) => ctl.setPassword(v)}
                  onRemember={(v) => ctl.setRemember(v)}
                  onSwitch={() => void ctl.forgetLocal()}
                  onCreate={() => ctl.createAccount()}
                  onSubmit={() => ctl.submitLogin()}
                />
              )}
              <NewsPanel
                feed={feed}
                newsLink={links.news || null}
                stale={!!s.feed?.stale}
                failed={s.feedFailed && !feed}
                onOpen={(item) => ctl.openDialog({ kind: 'news', item })}
              />
            </aside>
          </main>
          <BottomBar
            phase={s.phase}
            progress={s.progress}
            check={s.check}
            error={s.barError}
            launched={s.launched}
            info={s.info}
            installing={s.phase === 'updating' && s.check?.state === 'install'}
            onPrimary={() => ctl.primary()}
            onPause={() => ctl.cancelUpdate()}
            onRepair={() => ctl.repair()}
            onLag={() => ctl.openDialog({ kind: 'lag' })}
            hasDiscord={!!links.discord}
            localDetail={localDetail}
            subLabel={subLabel}
          />
          {dialog?.kind === 'contas' && (
            <ContasDialog
              contas={s.contas}
              painel={s.painel}
              prefs={s.prefs}
              alts={(s.feed?.data?.alts as Alts | undefined) ?? null}
              tab={dialog.tab}
              conta={dialog.conta}
              onClose={() => ctl.closeDialog('contas')}
              onReload={() => ctl.reloadContas()}
              onOpen={(ids) => ctl.openFromDialog(ids)}
              onHoldPrefs={(p) => ctl.replacePrefs(p)}
            />
          )}
          {installShown && s.check && (
            <InstallDialog
              check={s.check}
              onConfirm={() => void ctl.update(true)}
              onClose={() => ctl.closeDialog('install')}
            />
          )}
          {dialog?.kind === 'settings' && (
            <SettingsDialog
              info={s.info}
              prefs={s.prefs}
              lang={s.lang}
              busy={s.phase === 'updating' || s.phase === 'checking'}
              tweaks={s.check?.tweaks ?? []}
              local={!!local}
              onClose={() => ctl.closeDialog('settings')}
              onHoldPrefs={(p) => ctl.holdPrefs(p)}
              onRepair={() => ctl.repair()}
              onChanged={() => void ctl.check(false)}
            />
          )}
          {s.crashNotice && <CrashNotice text={s.crashNotice} onHide={() => ctl.hideCrashNotice()} />}
          {dialog?.kind === 'lag' && <LagDialog conta={lagConta} onClose={() => ctl.closeDialog('lag')} />}
          {dialog?.kind === 'news' && (
            <NewsReader
              item={dialog.item as FeedNews}
              siteRoot={links.site || s.info?.siteUrl || ''}
              onClose={() => ctl.closeDialog('news')}
            />
          )}
        </div>
      </LangContext.Provider>
    </ApiContext.Provider>
  );
}
