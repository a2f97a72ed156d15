import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { dictFor, type Dict, type Lang } from './dict';

export interface LangValue {
  lang: Lang;
  t: Dict;
}

export const LangContext = createContext<LangValue>({ lang: 'pt-BR', t: dictFor('pt-BR') });

export function useLang(): LangValue {
  return useContext(LangContext);
}
