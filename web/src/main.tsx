// The page the launcher embeds.
import { boot } from './boot';
import { noHost } from './bridge/api';

boot(noHost);
