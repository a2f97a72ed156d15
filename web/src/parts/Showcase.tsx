// Slot for the showcase: only the logo is placed; the vote, community and server cards come with its own work.
import logoUrl from '../assets/logo.webp';

export function Showcase() {
  return (
    <section class="showcase">
      <img class="logo" src={logoUrl} alt="Velmora Online" width={300} height={221} />
    </section>
  );
}
