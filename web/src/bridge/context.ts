import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Api } from './api';

/** The command object `AppRoot` was given, for the components under it. */
export const ApiContext = createContext<Api | null>(null);

export function useApi(): Api {
  const api = useContext(ApiContext);
  if (!api) throw new Error('a component that calls the launcher was drawn outside ApiContext');
  return api;
}

/** Opens an outside address through the launcher; a refusal is not the player's to handle. */
export function useOpenUrl(): (url: string) => void {
  const api = useApi();
  return (url) => void api.openUrl(url).catch(() => {});
}
