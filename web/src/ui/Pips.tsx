/** A row of marks for the open clients: as many as the limit, the first `lit` ones lit. */
export function Pips({ lit, limit }: { lit: number; limit: number }) {
  return (
    <span class="pips" role="img" aria-label={`${lit}/${limit}`}>
      {Array.from({ length: limit }, (_, i) => (
        <span class={i < lit ? 'pip lit' : 'pip'} />
      ))}
    </span>
  );
}
